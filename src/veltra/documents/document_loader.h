#pragma once
// What the document view has loaded of one document, and the loads that grow it: the
// first load around a hit, the start, the end, and more before or after while scrolling.
// No widget here: the view (and the veltra-render tool) hand the HTML on.
#include <cstdint>
#include <string>
#include <vector>

#include "veltra/documents/render.h"

enum class TLoadMode { Initial, Start, End, Prepend, Append };

// The head every loaded document is shown with.
inline constexpr const char* kDocumentHead =
    "<head><link href=vlt.css rel=stylesheet></head><body>";
// The anchor a prepend leaves in front of the text that was shown before it.
inline constexpr const char* kPrevPosAnchor = "<a name=\"prevpos\"> </a>";

struct TLoadResult {
  bool loaded = false;
  TLoadMode mode = TLoadMode::Initial;
  // Initial, Start, End: the whole loaded HTML. Prepend: the new HTML in front of what was
  // loaded, the "prevpos" anchor included. Append: the new HTML after it.
  std::string html;
  int64_t bytesRead = 0;
};

class TDocumentLoader {
 public:
  // Forgets the document, its hit and everything loaded.
  void Reset();
  // Takes another document; the hit and the hit words go when the path differs (after
  // trimming, ignoring case). False when the file does not exist.
  bool SetFile(const std::string& path);
  void SetHit(int64_t hitOffset, int64_t hitLength, std::vector<std::string> hitWords);
  // The letters of the library's code page, for finding the hit words.
  void SetLetters(const TCaseTable& letters) { options_.letters = &letters; }
  // Forgets what is loaded (not the document or its hit).
  void ClearLoaded();

  // One load. sourceLength is what the view holds (head and loaded HTML); prepends and
  // appends read about half as much again. Nothing happens when the file is missing or
  // there is nothing more to read in that direction.
  TLoadResult Load(TLoadMode mode, int64_t sourceLength);
  TLoadResult Load(TLoadMode mode) { return Load(mode, SourceLength()); }

  const std::string& Filename() const { return filename_; }
  const std::string& LoadedHtml() const { return loadedHtml_; }
  int64_t SourceLength() const;
  const std::vector<std::string>& HitWords() const { return options_.hitWords; }
  int64_t HitOffset() const { return options_.hitOffset; }
  int64_t HitLength() const { return options_.hitLength; }
  int64_t PartStart() const { return partStart_; }
  // File bytes covered by the loaded parts.
  int64_t PartLength() const { return partLength_; }
  int64_t FileSize() const { return fileSize_; }
  bool Scrambled() const { return scrambled_; }

  // W: bytes read on either side of a hit.
  void SetHalfWidth(int64_t w) { halfWidth_ = w > 0 ? w : 10000; }
  int64_t HalfWidth() const { return halfWidth_; }
  // Page markers shown in parts rendered from now on.
  void SetShowPageMarkers(bool on) { options_.showPageMarkers = on; }
  bool ShowPageMarkers() const { return options_.showPageMarkers; }
  // The table used for parts rendered from now on; none: the built-in one.
  void SetTransliteration(const TTransliteration* table) { options_.transliteration = table; }
  // Most bytes one scroll extension reads; 0: no limit.
  void SetExtensionLimit(int64_t bytes) { extensionLimit_ = bytes; }

 private:
  std::string filename_;
  std::string loadedHtml_;
  TRenderOptions options_;
  int64_t partStart_ = 0;
  int64_t partLength_ = 0;
  int64_t fileSize_ = 0;
  int64_t halfWidth_ = 10000;
  int64_t extensionLimit_ = 0;
  bool scrambled_ = false;
};
