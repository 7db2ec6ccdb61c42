#pragma once
// Typo reports, the reader's stored name and address, the announcement list and the web
// links of the Resources menu.
#include <string>

#include "veltra/online/online_host.h"

inline constexpr const char* kRegTypoList = "Software\\Korvanta\\Veltra\\Typo List";

// Scrambles a plain value into "[[...]]", or unscrambles a value of that form.
std::string ToggleScrambled(const std::string& value);
std::string StoredUserName();
std::string StoredEmail();

// What the report needs of the document view.
struct TTypoSelection {
  bool libraryDocument = false;  // the shown document belongs to the library
  std::string selected;          // as selected
  int selectionLength = 0;       // characters, whichever direction
  std::string context;           // the 100 characters from the selection's start
  std::string caption;           // the book caption above the view, with its markup
  std::string libraryName;
};
// The report text before encoding.
std::string TypoReportText(const std::string& error, const std::string& replacement,
                           const TTypoSelection& selection, const std::string& userName);
// Checks, asks, queues and sends one report (Ctrl+T). False when nothing was queued.
bool ReportTypo(const TOnlineHost& host, const TTypoSelection& selection);
// An online-tasks duty: sends the queued reports. True when the queue is now empty.
bool SubmitPendingTypos(const TOnlineHost& host);

void JoinAnnouncementList(const TOnlineHost& host);
// The addresses the web links open.
std::string AnnouncementListUrl(const std::string& email);
std::string SearchBookUrl(const std::string& caption, const std::string& author,
                          const std::string& title, const std::string& libraryName);
std::string ReportedErrorsUrl();
std::string ContactAuthorUrl(const std::string& systemProfile);
// The 22 hexadecimal digits of the contact subject, from /proc, statvfs and the screen width.
std::string SystemProfile(int screenWidth);
// The keywords of a book caption for the server's book search.
std::string BookSearchKeywords(const std::string& caption);
