#pragma once
// What the online duties need of the program around them, as callbacks, so that the window
// and the command-line update drive the same code. Texts handed to the callbacks are final:
// English phrases have already passed through translate. Callbacks left empty do nothing
// (askYesNo answers no, translate keeps the text, searchRunning is false).
#include <atomic>
#include <functional>
#include <stop_token>
#include <string>

#include "common/cancel.h"
#include "veltra/localization/plural_forms.h"

struct TOnlineHost {
  std::function<std::string(const std::string& english)> translate;
  // The server's words (UTF-8) in the code page of the texts translate gives; unset, they
  // stay as they are.
  std::function<std::string(const std::string& utf8)> fromServer;
  std::function<void(const std::string& text)> showStatus;  // may hold <i> markup
  std::function<void()> hideStatus;
  std::function<void(const std::string& text)> showWarning;
  std::function<void(const std::string& text)> showInformation;
  std::function<bool(const std::string& question)> askYesNo;
  // A line of text from the reader; false when cancelled.
  std::function<bool(const std::string& caption, const std::string& prompt, std::string& value)>
      askText;
  // Runs pending window messages; the waits and loops call it at fixed points.
  std::function<void()> processMessages;
  // Stops (false) or restarts (true) the online-tasks timer around long work.
  std::function<void(bool run)> setTasksTimer;
  std::function<void()> refreshResults;
  std::function<bool()> searchRunning;
  // The stop sources of running online work, which Esc and a library change reach; unset,
  // only closing stops work.
  TOnlineStops* stops = nullptr;
  const std::atomic<bool>* closing = nullptr;  // the program is closing

  // Count templates ("Updated [x] [document]"): the language's plural forms; unset, the
  // text through translate with "document" or "documents" by the count.
  std::function<std::string(const std::string& english, const TCounts& counts)> translateCounts;

  std::string Tr(const std::string& english) const {
    return translate ? translate(english) : english;
  }
  std::string FromServer(const std::string& utf8) const {
    return fromServer ? fromServer(utf8) : utf8;
  }
  std::string TrCounts(const std::string& english, const TCounts& counts) const {
    if (translateCounts) return translateCounts(english, counts);
    return FillCounts(Tr(english), counts, [this](const std::string& word) { return Tr(word); });
  }
  void Status(const std::string& text) const {
    if (showStatus) showStatus(text);
  }
  void Warning(const std::string& text) const {
    if (showWarning) showWarning(text);
  }
  void Information(const std::string& text) const {
    if (showInformation) showInformation(text);
  }
  bool Ask(const std::string& question) const { return askYesNo && askYesNo(question); }
  void Pump() const {
    if (processMessages) processMessages();
  }
  void Timer(bool run) const {
    if (setTasksTimer) setTasksTimer(run);
  }
  bool Closing() const { return closing && closing->load(); }
  // A piece of online work begins: it has a stop source of its own while the result lives.
  TOnlineStops::TRun StartWork() const { return TOnlineStops::TRun(stops); }
  // The stop token of the work begun last and still running.
  std::stop_token StopToken() const { return stops ? stops->Current() : std::stop_token(); }
  bool Cancelled() const { return StopToken().stop_requested(); }
  bool Stopped() const { return Closing() || Cancelled(); }
  bool Searching() const { return searchRunning && searchRunning(); }
};
