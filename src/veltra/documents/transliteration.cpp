/*
 * Parses the built-in transliteration table on first use and shares that single copy afterwards.
 */
#include "veltra/documents/render.h"
#include "veltra/resources/resources.h"

const TTransliteration& BuiltInTransliteration() {
  static const TTransliteration table =
      ParseTransliteration(ReadProgramResource("transliteration"), 1252);
  return table;
}
