/*
 * Loads a table of texts in several languages from XML and answers look-ups by the English text.
 * LoadFromText gives each language four lists that grow in step, so one slot number means the same
 * entry in all of them, and index_ leads from the English text to that slot. The selection in
 * current_ then decides which language Translate, TranslateCounts and LibraryLabel read. Loading
 * resets the selection, so a language has to be selected after it. The free functions near the end
 * mostly pass on to one shared table.
 */
#include "veltra/localization/translations.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/bzip.h"
#include "common/code_pages.h"
#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/resources/resources.h"

// ---- TCaseSensitiveStringList ----

TCaseSensitiveStringList::TCaseSensitiveStringList(TDuplicates duplicates)
    : duplicates_(duplicates) {}

// Case-sensitive order: first ignoring case, then by bytes. Upper and lower case of the
// same word sit next to each other, which is what lets one sorted list answer both kinds
// of search.
int TCaseSensitiveStringList::Compare(std::string_view a, std::string_view b, bool caseSensitive) {
  const int c = CompareIgnoringCase(a, b);
  if (c != 0 || !caseSensitive) return c;
  // Bytes decide only between texts that are equal without regard to case: "Book" comes before
  // "book" because "B" is the smaller byte.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

void TCaseSensitiveStringList::Sort() {
  // A stable sort keeps equal items in their present order, which matters when case is ignored and
  // "book" and "Book" count as equal.
  std::stable_sort(items_.begin(), items_.end(), [this](const TItem& a, const TItem& b) {
    return Compare(a.text, b.text, caseSensitive_) < 0;
  });
}

void TCaseSensitiveStringList::SetCaseSensitive(bool on) {
  if (on == caseSensitive_) return;
  caseSensitive_ = on;
  // Find is a binary search and needs the items in the order it compares by, so a change of the
  // rule has to sort again.
  Sort();
}

bool TCaseSensitiveStringList::Find(std::string_view text, int& index) const {
  return Find(text, index, caseSensitive_);
}

// A search that ignores case works on a list sorted either way, since both orders keep such equals
// together. A case-sensitive search needs the case-sensitive order.
bool TCaseSensitiveStringList::Find(std::string_view text, int& index, bool caseSensitive) const {
  int lo = 0;
  int hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(items_[mid].text, text, caseSensitive);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;  // keep going left: the first equal item wins
    }
  }
  // lo is now the first item not less than text: the match when there is one, otherwise the place
  // to insert it. That is 0 for an empty list and Count() when text is greater than all items.
  index = lo;
  return found;
}

int TCaseSensitiveStringList::IndexOf(std::string_view text) const {
  int index = 0;
  return Find(text, index) ? index : -1;
}

int TCaseSensitiveStringList::Add(std::string_view text, int object) {
  int index = 0;
  if (Find(text, index)) {
    switch (duplicates_) {
      case TDuplicates::Ignore:
        // The new object number is dropped along with the text, so the first one stays in force.
        return index;
      case TDuplicates::Error:
        throw std::invalid_argument("duplicate string in sorted list: " + std::string(text));
      case TDuplicates::Accept:
        break;
    }
  }
  // index is the place Find worked out, so the list stays sorted without another Sort. An accepted
  // duplicate lands before its equals, and the positions of later items move up by one.
  items_.insert(items_.begin() + index, TItem{std::string(text), object});
  return index;
}

// ---- TlxTranslations ----

namespace {

// The table decodes these two entities only; anything else stays as written.
std::string DecodeContent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass, so decoded characters are not read again: "&amp;gt;" becomes "&gt;" and not ">".
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 4, "&gt;") == 0) {
      out += '>';
      i += 4;
    } else if (text.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 5;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Texts of the table are single-byte; one look-up table per code page turns them into
// wide text far faster than a converter call per text (the table holds over a thousand).
QString DecodeSingleByte(std::string_view bytes, int codePage) {
  static std::mutex mutex;
  static std::map<int, std::array<char16_t, 256>> tables;
  // The lock is held until the text is done, so no other thread can see a table that has been
  // added but not yet filled.
  std::lock_guard<std::mutex> lock(mutex);
  auto [it, added] = tables.try_emplace(codePage);
  if (added) {
    for (int b = 0; b < 256; ++b) {
      const QString one = ToQString(std::string(1, static_cast<char>(b)), codePage);
      // A byte that does not decode to exactly one UTF-16 unit becomes "?". That keeps one
      // character per byte, which the sizing of the result below relies on.
      it->second[b] = one.size() == 1 ? one[0].unicode() : u'?';
    }
  }
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  // The cast to unsigned char is needed for the index: where char is signed, bytes from 128 up
  // would otherwise be negative.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    text[static_cast<qsizetype>(i)] = QChar(it->second[static_cast<unsigned char>(bytes[i])]);
  return text;
}

int DecimalOrZero(const char* text) {
  std::string s = TrimBlanks(text ? text : "");
  // Nine digits at most, so the largest value, 999999999, fits an int and stoi cannot overflow. A
  // sign or any other character gives 0.
  if (s.empty() || s.size() > 9 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stoi(s);
}

}  // namespace

TlxTranslations::TlxTranslations() : index_(TCaseSensitiveStringList::TDuplicates::Ignore) {}

bool TlxTranslations::LoadTranslations(std::string_view resourceName) {
  if (!HasProgramResource(resourceName)) {
    // A missing resource empties the table rather than leaving the former one, so texts then come
    // back untranslated.
    LoadFromText({});
    return false;
  }
  LoadFromText(ReadProgramResource(resourceName));
  return true;
}

void TlxTranslations::LoadFromText(std::string_view xml) {
  languages_.clear();
  index_.Clear();
  current_ = 0;
  const std::string text = BunzipIfCompressed(xml);
  if (text.empty()) return;

  pugi::xml_document doc;
  // Bytes are taken as they stand (each language has its own code page), and entities
  // are left for DecodeContent, so no conversion and no escape processing here.
  const unsigned options = pugi::parse_minimal;
  doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  // A damaged document still gives what was read before the damage.

  auto languageOf = [this](const char* name) -> int {
    // Finds only languages already declared, so in the document the declarations have to come
    // before the texts that use them.
    for (std::size_t i = 0; i < languages_.size(); ++i)
      if (EqualIgnoringCase(languages_[i].name, name)) return static_cast<int>(i);
    return -1;
  };

  std::vector<pugi::xml_node> stack{doc};
  while (!stack.empty()) {
    pugi::xml_node node = stack.back();
    stack.pop_back();
    // Only an element without children declares a language. The order of declaration gives the
    // numbers, and the first one, number 0, supplies the look-up keys.
    if (node.type() == pugi::node_element && EqualIgnoringCase(node.name(), "language") &&
        !node.first_child()) {
      TlxTranslation language;
      language.name = node.attribute("name").value();
      language.codePage = DecimalOrZero(node.attribute("codePage").value());
      const std::size_t entries = languages_.empty() ? 0 : languages_[0].texts.size();
      // A language declared after some entries gets empty texts for them, so that its slots match
      // those of the others.
      for (auto* list : {&language.texts, &language.plurals, &language.labels, &language.propers})
        list->resize(entries);
      languages_.push_back(std::move(language));
    } else if (node.type() == pugi::node_pcdata && node.parent().type() == pugi::node_element) {
      // The element around a text tells what it is: a language's name, or plural, label or proper
      // with the language in an attribute. A text of language 0 opens a new entry; the others
      // belong to the entry opened last.
      const int lang = languageOf(node.parent().name());
      std::vector<QString> TlxTranslation::*form = nullptr;
      const pugi::xml_node parent = node.parent();
      if (EqualIgnoringCase(parent.name(), "plural")) form = &TlxTranslation::plurals;
      if (EqualIgnoringCase(parent.name(), "label")) form = &TlxTranslation::labels;
      if (EqualIgnoringCase(parent.name(), "proper")) form = &TlxTranslation::propers;
      const int formLang = form ? languageOf(parent.attribute("language").value()) : -1;
      // The check for empty lists drops a form that comes before the first entry, where back()
      // would have nothing to refer to.
      if (form && formLang >= 0 && !languages_[formLang].texts.empty()) {
        (languages_[formLang].*form).back() =
            DecodeSingleByte(DecodeContent(node.value()), languages_[formLang].codePage);
      } else if (lang == 0) {
        const std::string english = DecodeContent(node.value());
        // All lists of all languages grow together, so a slot from index_ is valid in each of
        // them. A text that does not follow stays empty, which the look-ups treat as untranslated.
        for (auto& language : languages_)
          for (auto* list :
               {&language.texts, &language.plurals, &language.labels, &language.propers})
            list->emplace_back();
        const int slot = static_cast<int>(languages_[0].texts.size()) - 1;
        languages_[0].texts[slot] = DecodeSingleByte(english, languages_[0].codePage);
        index_.Add(english, slot);  // a repeated English text keeps its first slot
      } else if (lang > 0 && !languages_[lang].texts.empty()) {
        // If a language has two texts in the same entry, the later one replaces the earlier.
        languages_[lang].texts.back() =
            DecodeSingleByte(DecodeContent(node.value()), languages_[lang].codePage);
      }
    }
    // Children in document order: push them reversed.
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child : node.children()) children.push_back(child);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  // Until a language is selected, the second one declared is current, or number 0 when there is no
  // other.
  current_ = languages_.size() > 1 ? 1 : 0;
}

void TlxTranslations::SelectLanguage(std::string_view name) {
  const std::string wanted = TrimBlanks(name);
  // An unknown name leaves language 0 selected, not the language selected before.
  current_ = 0;
  for (std::size_t i = 0; i < languages_.size(); ++i) {
    if (EqualIgnoringCase(languages_[i].name, wanted)) {
      current_ = static_cast<int>(i);
      break;
    }
  }
  // The code page comes from the name itself, so it is set even when the table lacks that
  // language. The ToAnsi methods write in this page, and SelectLanguageNumber does not change it.
  const int codePage = EncodingForLibrary(name).codePage;
  libraryCodePage_ = codePage == 0 ? 1252 : codePage;
}

void TlxTranslations::SelectLanguageNumber(int number) {
  current_ = (number >= 0 && number < static_cast<int>(languages_.size())) ? number : 0;
}

std::string TlxTranslations::CurrentLanguageName() const {
  if (languages_.empty()) return "English";
  return languages_[current_].name;
}

int TlxTranslations::EntryCount() const {
  return languages_.empty() ? 0 : static_cast<int>(languages_[0].texts.size());
}

int TlxTranslations::EntryOf(std::string_view text) const {
  const std::string key = TrimBlanks(text);
  int index = 0;
  // An exact match goes first, so entries that differ only in case can have their own
  // translations; ignoring case is the fallback. Either search leaves the position in index.
  if (!index_.Find(key, index, true) && !index_.Find(key, index, false)) return -1;
  return index_.Objects(index);
}

QString TlxTranslations::LookupText(std::string_view text) const {
  const QString unchanged = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // The texts of language 0 are the keys themselves, so there is nothing to look up.
  if (current_ == 0 || languages_.empty()) return unchanged;
  const int slot = EntryOf(text);
  const auto& texts = languages_[current_].texts;
  if (slot < 0 || slot >= static_cast<int>(texts.size())) return unchanged;
  const QString& translation = texts[slot];
  // An entry without a translation in this language gives back the caller's text, with any blanks
  // around it that EntryOf trimmed for the search.
  if (translation.trimmed().isEmpty()) return unchanged;
  return translation;
}

QString TlxTranslations::Translate(std::string_view text) const {
  return ReplaceTokens(englishOnly_
                           ? QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                           : LookupText(text));
}

QString TlxTranslations::ReplaceTokens(QString result) const {
  result.replace(QLatin1String("/n"), QLatin1String("\r\n"));
  result.replace(QLatin1String("[version]"), QString::number(appVersion_));
  // LookupText and not Translate: Translate would come back here for the name and the calls would
  // not end.
  result.replace(QLatin1String("[veltra]"),
                 englishOnly_ ? QStringLiteral("Veltra") : LookupText("Veltra"));
  return result;
}

std::string TlxTranslations::TranslateToAnsi(std::string_view text) const {
  return FromQString(Translate(text), libraryCodePage_);
}

QString TlxTranslations::TranslateCounts(std::string_view text, const TCounts& counts) const {
  // With englishOnly_ set, language 0 is used, and it may have plural forms of its own.
  const int lang = englishOnly_ ? 0 : current_;
  const int slot = EntryOf(text);
  if (slot >= 0 && lang < static_cast<int>(languages_.size())) {
    const TlxTranslation& language = languages_[lang];
    if (slot < static_cast<int>(language.plurals.size()) &&
        !language.plurals[slot].trimmed().isEmpty()) {
      // The language's name picks the plural rule. Working on UTF-8 bytes is possible because the
      // marks are ASCII and cannot occur inside a longer character.
      const std::string chosen =
          ChoosePluralForms(language.plurals[slot].toStdString(), language.name, counts);
      return ReplaceTokens(QString::fromStdString(ReplaceCountNumbers(chosen, counts)));
    }
  }
  // Without a plural form, the sentence and its counted words are translated one by one, so
  // "sentences" needs an entry of its own besides "sentence" or it stays English.
  return QString::fromStdString(
      FillCounts(Translate(text).toStdString(), counts,
                 [this](const std::string& word) { return Translate(word).toStdString(); }));
}

std::string TlxTranslations::TranslateCountsToAnsi(std::string_view text,
                                                   const TCounts& counts) const {
  return FromQString(TranslateCounts(text, counts), libraryCodePage_);
}

QString TlxTranslations::LibraryLabel(std::string_view libraryName) const {
  const int lang = englishOnly_ ? 0 : current_;
  QString label = Translate("[name] Library");
  QString name = QString::fromUtf8(libraryName.data(), static_cast<qsizetype>(libraryName.size()));
  if (lang != 0 && lang < static_cast<int>(languages_.size())) {
    const TlxTranslation& language = languages_[lang];
    const std::string trimmed = TrimBlanks(libraryName);
    // A library named after a language of the table keeps the common label; for other names the
    // "proper" wording, where the entry has one, replaces it.
    const bool languageName = std::any_of(
        languages_.begin(), languages_.end(),
        [&trimmed](const TlxTranslation& l) { return EqualIgnoringCase(l.name, trimmed); });
    const int slot = EntryOf(libraryName);
    const QString own = slot >= 0 ? language.labels[slot] : QString();
    // The wording made for labels goes first, then the ordinary translation, then the name as
    // given.
    name = own.trimmed().isEmpty() ? LookupText(libraryName) : own;
    const int labelSlot = EntryOf("[name] Library");
    if (!languageName && labelSlot >= 0 && !language.propers[labelSlot].trimmed().isEmpty())
      label = ReplaceTokens(language.propers[labelSlot]);
  }
  // The name goes in last, after the tokens were replaced, so nothing in a library's name is taken
  // for a token.
  return label.replace(QLatin1String("[name]"), name);
}

TlxTranslations& Translations() {
  // Made at the first call and empty until something is loaded; until then Translate gives back
  // the English text with its tokens replaced.
  static TlxTranslations table;
  return table;
}

QString Translate(std::string_view text) {
  return Translations().Translate(text);
}

std::string TranslateToAnsi(std::string_view text) {
  return Translations().TranslateToAnsi(text);
}

QString TranslateCounts(std::string_view text, const TCounts& counts) {
  return Translations().TranslateCounts(text, counts);
}

std::string TranslateCountsToAnsi(std::string_view text, const TCounts& counts) {
  return Translations().TranslateCountsToAnsi(text, counts);
}

QString LibraryLabel(std::string_view libraryName) {
  return Translations().LibraryLabel(libraryName);
}

TMainCaptions MainCaptions(std::string_view libraryName, const TlxTranslations& table) {
  TMainCaptions c;
  // The captions come from the table passed in, which need not be the shared one.
  auto t = [&table](std::string_view text) { return table.Translate(text); };
  c.windowTitle = t("[veltra] Research Library");
  c.libraryLabel = table.LibraryLabel(libraryName);
  // The blank is added after translating, since a translation found by the trimmed key would not
  // carry it.
  c.bookshelvesLabel = t("Bookshelves") + QLatin1Char(' ');
  c.searchPanelLabel = t("Search Panel") + QLatin1Char(' ');
  c.purchaseLabel = t("Purchase this Book") + QLatin1Char(' ');
  c.menuFile = t("File");
  c.menuOptions = t("Options");
  c.menuLanguage = t("Language");
  c.menuReports = t("Reports");
  c.menuCompilations = t("Compilations");
  c.menuResources = t("Resources");
  c.menuHelp = t("Help");
  // The key names are joined on after translating, so they read the same in each language and are
  // no part of the look-up key.
  c.hintBookshelves = t("Show Bookshelves") + QLatin1String(",  CTRL-B");
  c.hintShowSearchPanel = t("Show Search Panel") + QLatin1String(",  CTRL-S");
  c.hintPurchase = t("Purchase this Book Online");
  c.hintHideSearchPanel = t("Hide Search Panel") + QLatin1String(",  CTRL-S");
  c.hintSearch = t("Search");
  c.hintPreviousHit = t("Previous Found Sentence") + QLatin1String(", CTRL <--");
  c.hintNextHit = t("Next Found Sentence") + QLatin1String(", CTRL -->");
  return c;
}

std::string LogoResourceName(std::string_view libraryName) {
  std::string name = AsciiLower(libraryName);
  constexpr std::string_view kSource = "_source";
  if (name.size() >= kSource.size() &&
      name.compare(name.size() - kSource.size(), kSource.size(), kSource) == 0)
    name.resize(name.size() - kSource.size());
  // This comes after the suffix is cut, so "Portuguese_Source" also ends up at "logo_italian".
  if (name == "portuguese") name = "italian";
  const std::string resource = "logo_" + name;
  return HasProgramResource(resource) ? resource : "id_14";
}

QImage LibraryLogo(std::string_view libraryName, const std::string& libraryFolder) {
  if (!libraryFolder.empty()) {
    const std::string own = WithTrailingSlash(libraryFolder) + "logo.bmp";
    if (FileExists(own)) {
      QImage image(PathToQString(own));
      // A logo file that cannot be read as an image falls through to the built-in logo.
      if (!image.isNull()) return image;
    }
  }
  const std::string bytes = ReadProgramResource(LogoResourceName(libraryName));
  // Bytes that are no readable image give a null QImage, so a caller should be ready for one.
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                          static_cast<int>(bytes.size()));
}
