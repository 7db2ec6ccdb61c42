#include "veltra/search/search_run.h"

#include <sys/resource.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "common/code_pages.h"
#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/document_files.h"
#include "veltra/localization/translations.h"
#include "veltra/search/book_index.h"
#include "veltra/settings/settings_store.h"

namespace {

// Batches reach the window at most this often, so that a frequent word costs the event
// loop a few calls a second rather than one per document.
constexpr auto kBatchInterval = std::chrono::milliseconds(100);
// A batch of this many documents goes at once: a search of many small books may find
// thousands within one interval, and their rows, made while the engine still runs, would
// otherwise all be made after it ends. As many as the results tree lists a turn.
constexpr size_t kBatchDocuments = 1000;
// Copies that are ready take a glance; only a longer wait is worth a line of its own.
constexpr int kPreparingShownAfter = 250;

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

QString TSearchRun::CountsText(int fileNumber, int found) {
  return TranslateCounts("Found [x] [sentence] in [y] [document]",
                         {{'x', found}, {'y', fileNumber}});
}

QString TSearchRun::ProgressText(int fileNumber, int found, int fileCount) {
  QString text = CountsText(fileNumber, found);
  const int percent =
      fileCount == 0 ? 0 : static_cast<int>(std::lround(fileNumber * 100.0 / fileCount));
  if (percent < 100) text += ", " + QString::number(percent) + "% ";
  return text;
}

QString TSearchRun::PreparingText(int count) {
  return TranslateCounts("Preparing [x] [document]...", {{'x', count}});
}

QString TSearchRun::TitleFor(const QString& query) {
  return Translate("Veltra") + " " + QString::number(Translations().AppVersion()) + " '" +
         query.trimmed() + "'";
}

void TSearchRun::SetConversionStore(std::unique_ptr<TConversionStore> store) {
  if (running_) StopAndWait();
  store_ = std::move(store);
  if (store_) {
    store_->SetEvents(events_);
    store_->SetConversionAllowed(conversionAllowed_);
  }
}

void TSearchRun::SetConversionEvents(TConversionEvents events) {
  events_ = std::move(events);
  if (Store()) store_->SetEvents(events_);
}

void TSearchRun::SetConversionAllowed(bool on) {
  conversionAllowed_ = on;
  if (Store()) store_->SetConversionAllowed(on);
}

bool TSearchRun::Start(const TSearchRequest& request) {
  if (running_) {
    RequestStop();
    return false;
  }
  JoinWorker();
  stop_ = std::stop_source();
  running_ = true;
  stopped_ = false;
  result_.Reset();
  progressLine_.clear();
  filesSearched_ = 0;
  foundSoFar_ = 0;

  const int codePage = EncodingForLibrary(request.libraryName).codePage;
  // Typographic quotes first: the code page may lack some of them ("‛", "‟").
  std::string query = QueryForLibrary(
      Utf8ToCodePage(WithAsciiQuotes(request.query.toStdString()), codePage), request.libraryName);
  engine_ = std::make_unique<TSherlockRequest>();
  engine_->Profile = request.profile;
  engine_->Query = query;
  // The window keeps its own copy of every document it is handed, so the engine need not.
  engine_->KeepHits = false;
  engine_->PackSentences = true;
  // The engine hears of a stop as it is asked for, not at its next report.
  engine_->Stop = stop_.get_token();
  // Fewer scanning threads than processors, for a reader who wants cores left for other work;
  // 0 or no value: one per processor the program may run on.
  engine_->Threads = static_cast<int>(std::clamp<int64_t>(
      ReadRegInteger(kRegOptions, "Search Threads", 0), 0, TSherlock::UsableCores()));

  TSearchRequest work = request;
  // Without conversions the books are searched as the folders are walked, each text checked
  // for UTF-8 as it is opened; a caller's own hook for the texts takes the whole list.
  const bool walked = !request.convertTexts && !request.prepareTextCopies;
  storeTexts_ = false;
  if (store_) {
    // From here to Finish only the worker touches the store; a batch it runs ends with the
    // run's stop token.
    store_->SetLibraryName(request.libraryName);
    store_->SetConversionAllowed(conversionAllowed_);
    TConversionEvents events = events_;
    events.stopping = [token = stop_.get_token(), asked = events_.stopping] {
      return token.stop_requested() || (asked && asked());
    };
    store_->SetEvents(std::move(events));
    TConversionStore* store = store_.get();
    if (!work.prepareConvertedCopies)
      work.prepareConvertedCopies = [store](const TStringArray& files) {
        TStringArray list = files;
        store->PrepareConvertedCopies(list);
        return list;
      };
    if (!work.sourceOfCopy)
      work.sourceOfCopy = [store](int number) { return store->SourceOfCopy(number); };
    storeTexts_ = walked && !work.textCopyFor;
    if (storeTexts_)
      work.textCopyFor = [store](const std::string& file, const struct stat& status) {
        return store->TextCopyFor(file, status);
      };
    else if (!work.prepareTextCopies)
      work.prepareTextCopies = [store](const TStringArray& files) {
        TStringArray list = files;
        store->PrepareTextCopies(list);
        return list;
      };
  }

  emit Started(TitleFor(request.query));
  if (stop_.stop_requested()) {  // stopped from a slot of Started
    engine_.reset();
    stopped_ = true;
    Finish();
    return true;
  }
  worker_ = std::thread(&TSearchRun::Work, this, std::move(work), walked, stop_.get_token());
  return true;
}

void TSearchRun::RequestStop() {
  stop_.request_stop();
}

void TSearchRun::StopAndWait() {
  RequestStop();
  if (!running_) return;
  JoinWorker();
  // The worker's last calls are queued for this object; they are delivered now, so the run
  // has ended by the time the caller goes on.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool TSearchRun::WaitUntilFinished(int ms) {
  if (!running_) return true;
  QEventLoop wait;
  QTimer::singleShot(ms, &wait, &QEventLoop::quit);
  connect(this, &TSearchRun::Finished, &wait, &QEventLoop::quit);
  wait.exec();
  return !running_;
}

void TSearchRun::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void TSearchRun::Work(TSearchRequest request, bool walked, std::stop_token stop) {
  // The scanning threads inherit this thread's priority: on a machine with few cores the
  // window's thread comes first, so that it answers while the search goes on.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0)
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(nice + 5, 19));
  TSherlockRequest& engine = *engine_;
  auto stopping = [&stop] { return stop.stop_requested(); };
  TBatch batch;
  auto lastSent = std::chrono::steady_clock::now();
  bool sentAny = false;
  size_t wordsSent = 0, phrasesSent = 0;
  // The found words go with the batch when there are new ones.
  auto sendWords = [&](const TSherlockResult& soFar) {
    if (soFar.FoundWords.size() == wordsSent && soFar.FoundPhrases.size() == phrasesSent) return;
    batch.wordsChanged = true;
    batch.foundWords = soFar.FoundWords;
    batch.foundPhrases = soFar.FoundPhrases;
    wordsSent = soFar.FoundWords.size();
    phrasesSent = soFar.FoundPhrases.size();
  };
  auto send = [&] {
    auto out = std::make_shared<TBatch>(std::move(batch));
    batch = TBatch{};
    QMetaObject::invokeMethod(
        this, [this, out] { TakeBatch(*out); }, Qt::QueuedConnection);
    lastSent = std::chrono::steady_clock::now();
    sentAny = true;
  };
  auto sendWhenDue = [&] {
    if (!sentAny || batch.documents.size() >= kBatchDocuments ||
        std::chrono::steady_clock::now() - lastSent >= kBatchInterval)
      send();
  };
  // Making copies can take a while before the first file is searched: the reader sees what
  // is being done from the first second, and a quick look at the copies shows nothing.
  auto preparing = [this](TPrepareConvertedCopies prepare) -> TPrepareConvertedCopies {
    if (!prepare) return {};
    return [this, prepare = std::move(prepare)](const TStringArray& files) {
      auto underWay = std::make_shared<std::atomic<bool>>(true);
      if (!files.empty()) {
        const QString line = PreparingText(static_cast<int>(files.size()));
        QMetaObject::invokeMethod(
            this,
            [this, line, underWay] {
              QTimer::singleShot(kPreparingShownAfter, this, [this, line, underWay] {
                if (!*underWay || !running_ || filesSearched_ > 0) return;
                progressLine_ = line;
                emit ProgressChanged(line);
              });
            },
            Qt::QueuedConnection);
      }
      TStringArray prepared = prepare(files);
      *underWay = false;
      return prepared;
    };
  };

  try {
    TFileSetRequest files;
    files.folders = std::move(request.folders);
    files.query = QStringToPath(request.query);
    files.letters = &CaseTableForLibrary(request.libraryName);
    files.searchMask = request.searchMask;
    files.convertTexts = request.convertTexts;
    files.closing = stopping;
    files.prepareConvertedCopies = preparing(std::move(request.prepareConvertedCopies));
    files.prepareTextCopies = preparing(std::move(request.prepareTextCopies));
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
    // While the folders are walked the number of files is not known, nor the percentage.
    std::atomic<int> walkedFiles = 0;
    std::atomic<bool> walkEnded = false;
    if (walked) {
      engine.FileFeed = [&](const std::function<bool(std::string)>& add) {
        WalkFileSet(files, [&](std::string file) {
          walkedFiles.fetch_add(1, std::memory_order_relaxed);
          return add(std::move(file));
        });
        walkEnded.store(true, std::memory_order_release);
      };
      if (request.textCopyFor) engine.OnOpened = request.textCopyFor;
    } else {
      engine.FileList = BuildFileSet(files);
    }
    // Books the library's index vouches for, and that cannot hold the query, are not read.
    TBookIndex index(TBookIndex::PathForLibrary(request.libraryName),
                     CaseTableForLibrary(request.libraryName));
    if (ReadRegBool(kRegOptions, "Search Index", true)) engine.Skipper = &index;

    // Packed on the thread that scanned the book: this worker only hands it on, and the
    // window's thread only appends the result. The sentences stay in the file until the
    // reader opens the book.
    engine.OnDocumentScanned = [](TSherlockDocument& document) {
      auto packed = std::make_shared<TFoundDocument>(PackFoundDocument(document, true));
      const size_t bytes = packed->hits.capacity() * sizeof(TFoundHit) + packed->labels.size();
      document.Made = std::move(packed);
      return bytes;
    };
    engine.OnDocumentFound = [&](const TSherlockDocument& document, const TSherlockResult& soFar) {
      if (document.Made)
        batch.documents.push_back(
            std::move(*std::static_pointer_cast<TFoundDocument>(document.Made)));
      else
        batch.documents.push_back(PackFoundDocument(document, true));
      batch.documents.back().sourceName = sourceOf(document.FileName);
      sendWords(soFar);
    };
    engine.OnProgress = [&](const std::string&, int fileNumber, int found, int fileCount) {
      batch.progress = true;
      batch.fileNumber = fileNumber;
      batch.found = found;
      if (walked)
        fileCount = walkEnded.load(std::memory_order_acquire)
                        ? walkedFiles.load(std::memory_order_relaxed)
                        : 0;
      batch.fileCount = fileCount;
      sendWhenDue();
    };
    // The UTF-8 decisions made while the books were opened are written down at the end,
    // also when the search was stopped or failed.
    struct TTextCopies {
      TConversionStore* store;
      explicit TTextCopies(TConversionStore* s) : store(s) {
        if (store) store->BeginTextCopies();
      }
      ~TTextCopies() {
        try {
          if (store) store->FinishTextCopies();
        } catch (...) {  // a full disk: the texts are decided again next time
        }
      }
    } textCopies(storeTexts_ ? store_.get() : nullptr);
    sendWords(TSherlock::Search(engine));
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
  const bool stopped = stop.stop_requested();
  QMetaObject::invokeMethod(
      this,
      [this, stopped] {
        stopped_ = stopped;
        Finish();
      },
      Qt::QueuedConnection);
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
    foundSoFar_ = batch.found;
    progressLine_ = batch.fileCount > 0
                        ? ProgressText(batch.fileNumber, batch.found, batch.fileCount)
                        : CountsText(batch.fileNumber, batch.found);
    emit ProgressChanged(progressLine_);
  }
}

void TSearchRun::Finish() {
  // The worker has nothing left to do but return; it is joined by the next Start.
  running_ = false;
  if (store_) store_->SetEvents(events_);
  const int total = result_.hits.total;
  // The line keeps the counts, never a percentage or a "Preparing" left from the run.
  progressLine_ = CountsText(filesSearched_, foundSoFar_);
  emit ProgressChanged(progressLine_);
  if (stopped_)
    emit StatusMessage(Translate("Search stopped") + ": " + progressLine_);
  else if (total == 0)
    emit StatusMessage(Translate("No matching sentences found."));
  emit Finished(total);
}
