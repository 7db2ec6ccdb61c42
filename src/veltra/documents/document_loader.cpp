/*
 * Keeps one stretch of a document loaded as HTML: partStart_ and partLength_ give its bytes in the
 * file, loadedHtml_ their rendered form. Load opens the file anew, chooses a byte range by mode,
 * renders it, and either replaces the stretch or joins the new part to one end. SetFile has to
 * come before SetHit, since a change of path clears the hit. Prepend and Append go on from what
 * earlier loads left.
 */
#include "veltra/documents/document_loader.h"

#include <algorithm>
#include <cstring>

#include "common/files.h"
#include "veltra/documents/document_parts.h"
#include "veltra/engine/document_kinds.h"

void TDocumentLoader::Reset() {
  filename_.clear();
  options_.hitWords.clear();
  options_.hitOffset = options_.hitLength = 0;
  ClearLoaded();
}

void TDocumentLoader::ClearLoaded() {
  loadedHtml_.clear();
  partStart_ = partLength_ = fileSize_ = 0;
}

bool TDocumentLoader::SetFile(const std::string& path) {
  if (!FileExists(path)) return false;
  // Names that differ in case are different files here.
  if (TrimBlanks(path) != TrimBlanks(filename_)) {
    // Reset also empties filename_, so the new path is assigned after it.
    Reset();
    filename_ = path;
    scrambled_ = IsScrambledFile(path);
  }
  return true;
}

void TDocumentLoader::SetHit(int64_t hitOffset, int64_t hitLength,
                             std::vector<std::string> hitWords) {
  options_.hitOffset = hitOffset;
  options_.hitLength = hitLength;
  options_.hitWords = std::move(hitWords);
}

int64_t TDocumentLoader::SourceLength() const {
  return static_cast<int64_t>(std::strlen(kDocumentHead) + loadedHtml_.size());
}

TLoadResult TDocumentLoader::Load(TLoadMode mode, int64_t sourceLength) {
  TLoadResult result;
  result.mode = mode;
  if (filename_.empty() || !FileExists(filename_)) return result;
  TDocumentParts parts(filename_);
  if (!parts.IsOpen()) return result;
  fileSize_ = parts.Size();
  scrambled_ = parts.Scrambled();
  options_.plainText = parts.PlainText();
  const int64_t w = halfWidth_;
  // With 30000 bytes of HTML in the view this asks for 15000 bytes of the file, or 8000 under a
  // limit of 8000. The minimum of 1 keeps the step from being zero.
  int64_t half = std::max<int64_t>(sourceLength / 2, 1);
  if (extensionLimit_ > 0) half = std::min(half, extensionLimit_);

  int64_t a = 0, b = 0;
  switch (mode) {
    case TLoadMode::Initial:
      // A hit at 50000 with a half width of 10000 aims at the bytes from 40000 to 60000; parts
      // settles the actual cuts.
      a = parts.CutBack(options_.hitOffset - w);
      b = parts.CutForward(options_.hitOffset + w);
      break;
    case TLoadMode::Start:
      a = 0;
      b = parts.CutForward(3 * w);
      break;
    case TLoadMode::End:
      a = parts.CutBack(fileSize_ - 3 * w);
      b = fileSize_;
      break;
    case TLoadMode::Prepend:
      // Nothing lies before the loaded part: loaded stays false and the part is left as it was.
      if (partStart_ <= 0) return result;
      b = partStart_;
      a = parts.CutBack(partStart_ - half);
      break;
    case TLoadMode::Append:
      if (partStart_ + partLength_ >= fileSize_) return result;
      a = partStart_ + partLength_;
      b = parts.CutForward(a + half);
      break;
  }
  // Keeps the range from having a negative length; an empty one reads nothing.
  b = std::max(a, b);
  std::string html = RenderPart(parts.Read(a, b), a, options_);
  result.loaded = true;
  result.bytesRead = b - a;
  switch (mode) {
    case TLoadMode::Initial:
    case TLoadMode::Start:
    case TLoadMode::End:
      loadedHtml_ = std::move(html);
      partStart_ = a;
      partLength_ = b - a;
      result.html = loadedHtml_;
      break;
    case TLoadMode::Prepend: {
      // Only the newest anchor keeps the name: the view moves to the first "prevpos".
      static constexpr std::string_view kName = "name=\"prevpos\"";
      // Seven blanks replace the seven letters behind name=", so the HTML keeps its length and the
      // search finds the next anchor.
      for (size_t at = loadedHtml_.find(kName); at != std::string::npos;
           at = loadedHtml_.find(kName, at))
        loadedHtml_.replace(at + 6, 7, 7, ' ');
      html += kPrevPosAnchor;
      loadedHtml_.insert(0, html);
      // b was the old start, so the length grows by just what the start moves back and the end of
      // the part stays put.
      partLength_ += b - a;
      partStart_ = a;
      result.html = std::move(html);
      break;
    }
    case TLoadMode::Append:
      loadedHtml_ += html;
      partLength_ += b - a;
      result.html = std::move(html);
      break;
  }
  return result;
}
