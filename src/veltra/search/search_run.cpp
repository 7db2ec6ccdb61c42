#include "veltra/search/search_run.h"

#include <sys/resource.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "common/cancel.h"
#include "common/code_pages.h"
#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/document_files.h"
#include "veltra/localization/translations.h"

namespace {

// Batches reach the window at most this often, so that a frequent word costs the event
// loop a few calls a second rather than one per document.
constexpr auto kBatchInterval = std::chrono::milliseconds(100);

// The sources of the converted copies as their index names them, read without touching the
// copies: the window's conversion store owns them.
std::function<std::string(int)> SourcesFromIndex() {
  auto sources = std::make_shared<std::unordered_map<int, std::string>>();
  const std::string lines = ReadWholeFile(ConvertedFolder() + "index.lst");
  for (size_t i = 0; i < lines.size();) {
    size_t j = lines.find('\n', i);
    if (j == std::string::npos) j = lines.size();
    std::string line = lines.substr(i, j - i);
    i = j + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t semi = line.rfind(';');  // a path may hold one
    if (semi == std::string::npos) continue;
    const std::string digits = TrimBlanks(line.substr(semi + 1));
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    (*sources)[std::stoi(digits)] = line.substr(0, semi);
  }
  return [sources](int number) {
    const auto it = sources->find(number);
    return it == sources->end() ? std::string() : it->second;
  };
}

}  // namespace

void TSearchResult::Reset() {
  hits.Reset();
  foundWords.clear();
  foundPhrases.clear();
}

TStringArray TSearchResult::HitWords() const {
  TStringArray words = foundWords;
  words.insert(words.end(), foundPhrases.begin(), foundPhrases.end());
  return words;
}

// What the worker has gathered since its last report.
struct TSearchRun::TBatch {
  std::vector<TFoundDocument> documents;
  bool progress = false;
  int fileNumber = 0, found = 0, fileCount = 0;
  bool wordsChanged = false;
  TStringArray foundWords, foundPhrases;
};

TSearchRun::TSearchRun(QObject* parent) : QObject(parent) {}

TSearchRun::~TSearchRun() {
  RequestStop();
  JoinWorker();
}

QString TSearchRun::ProgressText(int fileNumber, int found, int fileCount) {
  QString text =
      TranslateCounts("Found [x] [sentence] in [y] [document]", {{'x', found}, {'y', fileNumber}});
  const int percent =
      fileCount == 0 ? 0 : static_cast<int>(std::lround(fileNumber * 100.0 / fileCount));
  if (percent < 100) text += ", " + QString::number(percent) + "% ";
  return text;
}

QString TSearchRun::TitleFor(const QString& query) {
  return Translate("Veltra") + " " + QString::number(Translations().AppVersion()) + " '" +
         query.trimmed() + "'";
}

bool TSearchRun::Start(const TSearchRequest& request) {
  if (running_) {
    if (cancel_) cancel_->CancelWork();
    RequestStop();
    return false;
  }
  JoinWorker();
  if (cancel_) cancel_->search = false;
  stop_ = false;
  running_ = true;
  result_.Reset();
  progressLine_.clear();
  filesSearched_ = 0;

  const int codePage = EncodingForLibrary(request.libraryName).codePage;
  // Typographic quotes first: the code page may lack some of them ("‛", "‟").
  std::string query = QueryForLibrary(
      Utf8ToCodePage(WithAsciiQuotes(request.query.toStdString()), codePage), request.libraryName);
  engine_ = std::make_unique<TSherlock>();
  engine_->SetProfile(request.profile);
  engine_->SearchData.Query = query;
  // The window keeps its own copy of every document it is handed, so the engine need not.
  engine_->KeepHits = false;
  engine_->PackSentences = true;

  emit Started(TitleFor(request.query));
  if (stop_) {  // stopped from a slot of Started
    Finish();
    return true;
  }
  worker_ = std::thread(&TSearchRun::Work, this, request);
  return true;
}

void TSearchRun::RequestStop() {
  // The engine is told from its own reporting thread, in the next report: a stop request
  // from outside can slip between the engine's check and its wait for the next file, and
  // then nobody wakes it.
  stop_ = true;
}

bool TSearchRun::WaitUntilFinished(int ms) {
  QDeadlineTimer deadline(ms);
  while (running_ && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (running_) QThread::msleep(1);
  }
  return !running_;
}

void TSearchRun::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void TSearchRun::Work(TSearchRequest request) {
  // The scanning threads inherit this thread's priority: on a machine with few cores the
  // window's thread comes first, so that it answers while the search goes on.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0)
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(nice + 5, 19));
  TSherlock& engine = *engine_;
  auto stopping = [this] { return stop_ || (cancel_ && (cancel_->search || cancel_->closing)); };
  TBatch batch;
  auto lastSent = std::chrono::steady_clock::now();
  bool sentAny = false;
  size_t wordsSent = 0, phrasesSent = 0;
  TStringArray foundWords, foundPhrases;
  auto send = [&] {
    auto out = std::make_shared<TBatch>(std::move(batch));
    batch = TBatch{};
    QMetaObject::invokeMethod(
        this, [this, out] { TakeBatch(*out); }, Qt::QueuedConnection);
    lastSent = std::chrono::steady_clock::now();
    sentAny = true;
  };
  auto sendWhenDue = [&] {
    if (!sentAny || std::chrono::steady_clock::now() - lastSent >= kBatchInterval) send();
  };

  try {
    TFileSetRequest files;
    files.folders = std::move(request.folders);
    files.query = QStringToPath(request.query);
    files.letters = &CaseTableForLibrary(request.libraryName);
    files.searchMask = request.searchMask;
    files.convertTexts = request.convertTexts;
    files.closing = stopping;
    files.prepareConvertedCopies = std::move(request.prepareConvertedCopies);
    files.prepareTextCopies = std::move(request.prepareTextCopies);
    // Copies are listed under their sources. The index is asked only once the set has been
    // prepared, and so is complete.
    std::function<std::string(int)> sourceOfCopy = std::move(request.sourceOfCopy);
    const std::string copies = ConvertedFolder();
    auto sourceOf = [&](const std::string& path) {
      const int number = path.starts_with(copies) ? ConvertedCopyNumber(path) : 0;
      if (number <= 0) return std::string();
      if (!sourceOfCopy) sourceOfCopy = SourcesFromIndex();
      return sourceOfCopy(number);
    };
    files.sourceOf = sourceOf;
    engine.FileList = BuildFileSet(files);
    if (stopping()) engine.RequestStop();  // before Search: it returns at once

    engine.OnDocumentFound = [&](TSherlock& sender, const TSherlockDocument& document) {
      if (stopping()) sender.RequestStop();
      // Packed here, on the worker: the window's thread only appends the result. The
      // sentences stay in the file until the reader opens the book.
      batch.documents.push_back(PackFoundDocument(document, true));
      batch.documents.back().sourceName = sourceOf(document.FileName);
      if (foundWords.size() != wordsSent || foundPhrases.size() != phrasesSent) {
        batch.wordsChanged = true;
        batch.foundWords = foundWords;
        batch.foundPhrases = foundPhrases;
        wordsSent = foundWords.size();
        phrasesSent = foundPhrases.size();
      }
    };
    engine.OnProgress = [&](TSherlock& sender, int fileNumber, int found, int fileCount) {
      batch.progress = true;
      batch.fileNumber = fileNumber;
      batch.found = found;
      batch.fileCount = fileCount;
      sendWhenDue();
      if (stopping()) sender.RequestStop();
    };
    TSherlockHits result;
    engine.Search(result, foundWords, foundPhrases);
    if (foundWords.size() != wordsSent || foundPhrases.size() != phrasesSent) {
      batch.wordsChanged = true;
      batch.foundWords = foundWords;
      batch.foundPhrases = foundPhrases;
    }
  } catch (...) {
    // Out of memory or a broken file system: the window gets what was found and stays usable.
  }
  try {
    send();
  } catch (...) {
  }
  // Gone before the window hears of the end, which then need not wait for this thread: it
  // runs at a lower priority and may wait long for a processor on a busy machine.
  engine_.reset();
  QMetaObject::invokeMethod(
      this, [this] { Finish(); }, Qt::QueuedConnection);
}

void TSearchRun::TakeBatch(TBatch& batch) {
  if (batch.wordsChanged) {
    result_.foundWords = std::move(batch.foundWords);
    result_.foundPhrases = std::move(batch.foundPhrases);
  }
  if (!batch.documents.empty()) {
    TFoundHits& hits = result_.hits;
    const int first = hits.Count();
    for (TFoundDocument& document : batch.documents) hits.Add(std::move(document));
    emit DocumentsFound(first, hits.Count() - first);
  }
  if (batch.progress) {
    filesSearched_ = batch.fileNumber;
    progressLine_ = ProgressText(batch.fileNumber, batch.found, batch.fileCount);
    emit ProgressChanged(progressLine_);
  }
}

void TSearchRun::Finish() {
  // The worker has nothing left to do but return; it is joined by the next Start.
  running_ = false;
  const int total = result_.hits.total;
  if (total == 0) emit StatusMessage(Translate("No matching sentences found."));
  emit Finished(total);
}
