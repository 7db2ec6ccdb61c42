// The transport against real loopback peers: framing, failures, time-outs and cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>

#include "common/bzip.h"
#include "common/files.h"
#include "common/program_folder.h"
#include "loopback.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/rpc_client.h"
#include "veltra/online/rpc_codec.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"

namespace {

// Counts newline characters, so a last line without one is not counted. The log tests compare this
// number before and after a call, because the log outlives a single test.
int LineCount(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Uses the steady clock, so a change of the system time during a test cannot bend the measured
// span.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A free port that was just closed.
std::string UrlNobodyListensAt() {
  int closedPort = 0;
  {
    // The inner scope ends the server's life before the URL is built. The port has to be read
    // inside it, while the object still exists.
    TFaultServer gone;
    closedPort = gone.port();
  }
  return "http://127.0.0.1:" + std::to_string(closedPort) + "/x";
}

}  // namespace

TEST(RpcClient, AnswersAsTheyArrive) {
  TFaultServer peer;
  // textOrError is compared with ResultText when ok is true and with LastError otherwise. answered
  // is what ServerAnswered() must give right after the call.
  struct TCase {
    const char* name;
    std::string body;
    bool ok;
    std::string textOrError;
    bool answered;
  };
  // The trailer follows the text and carries a check value over it: -891568579 belongs to "abc",
  // so "abd" with the same number is corrupted. In an error frame the text before the trailer is
  // the message, and a missing message is reported as "Empty". An error frame still counts as an
  // answer from the server, while a failed check value does not.
  const TCase cases[] = {
      {"framed", "abc[-891568579:ok][rpc]", true, "abc", true},
      {"upper-case marker", "abc[-891568579:ok][RPC]", true, "abc", true},
      {"check value mismatch", "abd[-891568579:ok][rpc]", false, "Corrupted Data", false},
      {"error without message", "[error][rpc]", false, "Empty", true},
      {"error with message", "No such library[error][rpc]", false, "No such library", true},
      {"empty body", "", false, "No Response from Server", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    peer.SetBody(c.body);
    TlxRPCClient client(peer.Url("/fixed"), nullptr, "quill");
    EXPECT_EQ(client.CallRemote("op", {"nul"}, {0}), c.ok);
    EXPECT_EQ(c.ok ? client.ResultText : client.LastError, c.textOrError);
    // ServerAnswered() takes no client, so it has to be read before another call is made.
    EXPECT_EQ(ServerAnswered(), c.answered);
    EXPECT_GT(LastRequestTime(), 40000.0);  // a date of this century
  }

  // An unframed answer is kept for inspection, replacing the previous one.
  const std::string failure = ProgramFolder() + "failure.data";
  // The second body holds a complete frame but ends in a line break. The trailer must be the very
  // last thing in the answer, so this one counts as unframed too.
  for (const std::string body : {"first\n", "abc[-891568579:ok][rpc]\r\n"}) {
    peer.SetBody(body);
    TlxRPCClient client(peer.Url("/fixed"), nullptr, "quill");
    EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0}));
    EXPECT_EQ(client.LastError, "Corrupted Response");
    // Comparing for equality shows that the file is overwritten: with appending, the second round
    // would find "first\n" in front of its own body.
    EXPECT_EQ(ReadWholeFile(failure), body);
  }
}

// An HTTP error, an answer without a length and a refused connection all give the same LastError.
// The finer reason is kept in FailureText, which a later test checks.
TEST(RpcClient, HttpFailuresAreNoResponse) {
  TFaultServer peer;
  for (const char* path : {"/missing", "/nolength"}) {
    TlxRPCClient client(peer.Url(path), nullptr, "quill");
    EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0})) << path;
    EXPECT_EQ(client.LastError, "No Response from Server") << path;
    EXPECT_FALSE(ServerAnswered());
  }
  TlxRPCClient client(UrlNobodyListensAt(), nullptr, "quill");
  EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0}));
  EXPECT_EQ(client.LastError, "No Response from Server");
}

TEST(RpcClient, AnswerCutShortIsDecodedAsReceived) {
  // The connection closes before the announced length: what arrived is the answer.
  TFaultServer peer;
  const std::string failure = ProgramFolder() + "failure.data";
  struct TCase {
    const char* body;
    bool ok;
    const char* textOrError;
  };
  // Only the framing of the received bytes decides. A complete frame is accepted although the
  // connection closed early, a partial text is corrupted, and no bytes at all count as no
  // response.
  const TCase cases[] = {
      {"half an answer", false, "Corrupted Response"},
      {"abc[-891568579:ok][rpc]", true, "abc"},
      {"", false, "No Response from Server"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.body);
    peer.SetBody(c.body);
    // Without this the file written by the first case would still be there for the second, and the
    // existence check below would fail.
    std::remove(failure.c_str());
    TlxRPCClient client(peer.Url("/short"), nullptr, "quill");
    EXPECT_EQ(client.CallRemote("op", {"nul"}, {0}), c.ok);
    EXPECT_EQ(c.ok ? client.ResultText : client.LastError, c.textOrError);
    // Only an unframed answer is written to disk. The std::string is needed because comparing two
    // const char* values would compare addresses, not text.
    EXPECT_EQ(FileExists(failure), std::string(c.textOrError) == "Corrupted Response");
  }
}

// A blank operation name, or two parameter names with only one value, is turned down before any
// transfer starts. The client's earlier state must survive such a call.
TEST(RpcClient, BadCallsSendNothing) {
  TFaultServer peer;
  peer.SetBody("abc[-891568579:ok][rpc]");
  TlxRPCClient client(peer.Url("/fixed"), nullptr, "quill");
  // A marker value: if a refused call touched LastError, the comparison below would notice.
  client.LastError = "earlier";
  int rounds = 0;
  client.OnProgress = [&](TlxRPCClient&) { ++rounds; };
  EXPECT_FALSE(client.CallRemote("  ", {"nul"}, {0}));
  EXPECT_FALSE(client.CallRemote("op", {"a", "b"}, {0}));
  EXPECT_EQ(client.LastError, "earlier");
  EXPECT_EQ(rounds, 0);
  // The same client then makes a valid call. It also proves that the progress callback does fire,
  // so the zero counted above means something.
  EXPECT_TRUE(client.CallRemote("op", {"nul"}, {0}));
  EXPECT_GE(rounds, 1);
}

TEST(RpcClient, StalledServerTimesOutAfterTheLagTime) {
  TFaultServer peer;
  const std::string log = ProgramFolder() + "HTTPFailure.txt";
  const int before = LineCount(log);
  TlxRPCClient client(peer.Url("/stall"), nullptr, "quill");
  // The unit is seconds, as the bounds of 5 and 7 on the elapsed time show.
  client.lagTimeout = 5;
  int lastPercent = 0;
  int64_t lastTotal = 0;
  // The callback keeps overwriting both values, so after the call they hold the last progress
  // reported before the time-out.
  client.OnProgress = [&](TlxRPCClient& c) {
    lastPercent = c.Percent;
    lastTotal = c.TotalSize;
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0}));
  const double elapsed = Seconds(start);
  EXPECT_GE(elapsed, 5.0);
  EXPECT_LT(elapsed, 7.0);
  EXPECT_EQ(client.LastError, "No Response from Server");
  // The peer announces 100 bytes and stalls after 10, which makes 10 percent.
  EXPECT_EQ(lastPercent, 10);
  EXPECT_EQ(lastTotal, 100);
  // A time-out adds exactly one line to the log; a cancelled call, tested next, adds none.
  EXPECT_EQ(LineCount(log), before + 1);
  // The search text ends at the "?", because the request itself follows there as the query and is
  // of no interest here.
  EXPECT_NE(ReadWholeFile(log).find("Timed Out: lagTimeout=5, url: " + peer.Url("/stall?")),
            std::string::npos);
}

TEST(RpcClient, CancelStopsTheWaitWithoutALogLine) {
  TFaultServer peer;
  const std::string log = ProgramFolder() + "HTTPFailure.txt";
  const int before = LineCount(log);
  // lagTimeout 0 waits for ever; only the cancel ends this call.
  TlxRPCClient client(peer.Url("/stall"), nullptr, "quill");
  const auto start = std::chrono::steady_clock::now();
  client.OnProgress = [&](TlxRPCClient& c) {
    // Waiting 0.3 seconds lets the transfer get under way first, so the cancel hits a running call
    // and not one about to start.
    if (Seconds(start) > 0.3) c.Cancel();
  };
  EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0}));
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_EQ(client.LastError, "Canceled Action");
  // The flag outlives the cancelled call; the next CallRemote on this client resets it.
  EXPECT_TRUE(client.Cancelled());
  EXPECT_EQ(LineCount(log), before);

  // The next call clears the request and works normally; other clients never saw it.
  peer.SetBody("abc[-891568579:ok][rpc]");
  // Created while the first client is still marked as cancelled, which shows that the flag belongs
  // to one client and is not shared.
  TlxRPCClient other(peer.Url("/fixed"), nullptr, "quill");
  EXPECT_FALSE(other.Cancelled());
  // The callback has to go before the client is used again: start is long past, so it would cancel
  // the new call at its first progress report.
  client.OnProgress = nullptr;
  client.ServerUrl = peer.Url("/fixed");
  EXPECT_TRUE(client.CallRemote("op", {"nul"}, {0}));
  EXPECT_FALSE(client.Cancelled());
}

// A token given to the constructor lets the owner stop a client's calls from outside, without
// calling Cancel() on it. It reaches just the clients that were given a token from the same
// source.
TEST(RpcClient, TheOwnersCancelTokenStopsItsCallsOnly) {
  TFaultServer peer;
  std::stop_source online;
  TlxRPCClient client(peer.Url("/stall"), nullptr, "quill", online.get_token());
  const auto start = std::chrono::steady_clock::now();
  client.OnProgress = [&](TlxRPCClient&) {
    // The callback may run again after the first request; repeating request_stop() on a stopped
    // source has no effect.
    if (Seconds(start) > 0.3) online.request_stop();
  };
  EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0}));
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_EQ(client.LastError, "Canceled Action");
  // While the token stays set, calls end at once; a client without it is not affected.
  EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0}));
  // This differs from Cancel(), whose flag the next call clears. A stop_source cannot be reset, so
  // a client holding its token stays stopped for good.
  EXPECT_EQ(client.LastError, "Canceled Action");
  peer.SetBody("abc[-891568579:ok][rpc]");
  TlxRPCClient untouched(peer.Url("/fixed"), nullptr, "quill");
  EXPECT_TRUE(untouched.CallRemote("op", {"nul"}, {0}));
  // Later work has a source of its own, which the earlier request does not reach.
  std::stop_source later;
  TlxRPCClient next(peer.Url("/fixed"), nullptr, "quill", later.get_token());
  EXPECT_TRUE(next.CallRemote("op", {"nul"}, {0}));
}

TEST(RpcClient, AnnouncedLengthOverTheCapIsRefusedUnread) {
  TFaultServer peer;
  TDownloadFileThread worker(peer.Url("/huge"));
  worker.WaitFor();
  EXPECT_FALSE(worker.Succeeded());
  // Zero bytes read shows that the announced length alone led to the refusal, before any of the
  // body was taken in.
  EXPECT_EQ(worker.BytesRead(), 0);
  EXPECT_EQ(worker.Data(), "");
}

TEST(RpcClient, TricklingAndEndlessInterimAnswersEndTheCall) {
  // Each byte restarts the lag time-out; the lowest rate and the deadline do not care.
  TFaultServer peer;
  TlxRPCClient trickled(peer.Url("/trickle"), nullptr, "quill");
  trickled.lagTimeout = 5;
  // Together these two mean that a transfer staying under 8 bytes a second for 2 seconds is ended.
  // The lag time-out cannot do this, since each trickled byte starts it afresh.
  trickled.limits.lowSpeedBytes = 8;
  trickled.limits.lowSpeedSeconds = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(trickled.CallRemote("op", {"nul"}, {0}));
  EXPECT_LT(Seconds(start), 6.0);
  EXPECT_EQ(trickled.LastError, "No Response from Server");

  TContinuePeer continues;
  TlxRPCClient waiting(continues.Url("/x"), nullptr, "quill");
  waiting.lagTimeout = 5;
  // This peer keeps sending interim answers and never a final one, so the overall deadline of 2
  // seconds has to end the call.
  waiting.limits.deadlineSeconds = 2;
  // The clock is started again so that the second call is measured alone.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waiting.CallRemote("op", {"nul"}, {0}));
  EXPECT_LT(Seconds(start), 6.0);
  EXPECT_EQ(waiting.LastError, "No Response from Server");
}

TEST(RpcClient, AbandonedWorkersEndOnTheirOwn) {
  TFaultServer peer;
  // Several transfers dropped mid-answer; each must stop and free itself while the peer is
  // still stalling, without the client waiting for it.
  for (int i = 0; i < 5; ++i) {
    // Held by pointer so that it can be destroyed at a chosen moment. The loop below waits for the
    // ten bytes the peer sends before stalling, so the worker is dropped in the middle of a
    // transfer.
    auto worker = std::make_unique<TDownloadFileThread>(peer.Url("/stall"));
    while (worker->BytesRead() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    worker.reset();
  }
  TDownloadFileThread worker(peer.Url("/stall"));
  while (worker.BytesRead() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Here the worker is stopped but kept, so its end can be observed: WaitFor must return soon
  // although the peer is still stalling.
  worker.Terminate();
  const auto start = std::chrono::steady_clock::now();
  worker.WaitFor();
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_FALSE(worker.Running());
  EXPECT_FALSE(worker.Succeeded());
  // The ten bytes already received are not handed out after a stop.
  EXPECT_EQ(worker.Data(), "");
}

TEST(RpcClient, RequestTravelsScrambledAndEscaped) {
  TTempDir root;
  MakeFile(root / "English/a.txt", "x");
  TLoopbackLibrarian librarian(root.path());
  ASSERT_TRUE(librarian.started);
  // The server reads back exactly what was sent, escapes included.
  TlxLibrarianClient client(librarian.RpcUrl(), nullptr, "quill");
  std::string text;
  // The name contains "=" and ";", which would break a request that did not escape them. The file
  // does not exist yet, so "File not found" is the right answer at this point.
  EXPECT_FALSE(client.FetchDocumentText("English", "x=1;y", text));
  EXPECT_EQ(client.LastError, "File not found");
  // With the oddly named file in place the same call succeeds, which proves that the name reached
  // the server unchanged.
  MakeFile(root / "English/x=1;y", "odd name");
  EXPECT_TRUE(client.FetchDocumentText("English", "x=1;y", text));
  EXPECT_EQ(text, "odd name");

  // A client with another key is not understood.
  TlxLibrarianClient stranger(librarian.RpcUrl(), nullptr, "other");
  // The ping fails because the keys differ, yet the server did reply, so the connection itself
  // counts as working.
  EXPECT_FALSE(stranger.Ping());
  EXPECT_TRUE(ServerAnswered());
}

TEST(RpcClient, FailuresAreNamedAndOnlyAMissingConnectionBlamesAFirewall) {
  TFaultServer peer;
  const std::string failureData = ProgramFolder() + "failure.data";
  TStringArray warnings;
  TOnlineHost host;
  // Collects the warnings instead of showing them, so the exact text and their number can be
  // compared.
  host.showWarning = [&](const std::string& text) { warnings.push_back(text); };
  const std::string firewall =
      "Could not communicate with the [veltra] server, you may have a software firewall (such "
      "as ZoneAlarm) blocking Veltra.";

  // maxBytes limits what is received and maxText what it may unpack to. The two limits have
  // different failure texts, so each needs a case of its own.
  struct TCase {
    const char* name;
    std::string body;
    int64_t maxBytes;
    int64_t maxText;
    std::string failure;
  };
  // 8 MiB of zero bytes pack into far less than 1 MiB. The answer therefore passes the limit on
  // received bytes and can fail only on its unpacked size.
  const std::string bomb = FrameRpcAnswer(BzipCompress(std::string(8 << 20, '\0')));
  // In the last case the escape character sent by the server comes out as a space, so a server's
  // message cannot send control sequences to a terminal.
  const TCase cases[] = {
      {"check value", "abc[12345:ok][rpc]", 1 << 20, 1 << 20,
       "The server's answer was corrupted (check value)."},
      {"bzip2 bomb", bomb, 1 << 20, 1 << 20, "The answer was larger than 1 MiB unpacked."},
      {"larger than the call takes", std::string(3 << 20, 'x'), 1 << 20, 1 << 20,
       "The answer was larger than 1 MiB."},
      {"not the protocol", "<html>a proxy's page</html>", 1 << 20, 1 << 20,
       "The server's answer was not in the library protocol."},
      {"the server's own refusal", FrameRpcError("Unknown library\x1b[31m"), 1 << 20, 1 << 20,
       "The server could not answer: Unknown library [31m"},
  };
  for (const TCase& c : cases) {
    // Removed for each case, so that the size check below measures only what this call wrote.
    std::remove(failureData.c_str());
    peer.SetBody(c.body);
    TlxRPCClient client(peer.Url("/fixed"), nullptr, "quill");
    client.limits.maxBytes = c.maxBytes;
    client.limits.maxText = c.maxText;
    EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0})) << c.name;
    EXPECT_EQ(client.FailureText, c.failure) << c.name;
    EXPECT_EQ(LastCallFailure(), c.failure) << c.name;
    EXPECT_FALSE(LastCallFailedToConnect()) << c.name;
    // An answer refused for its size never reaches the disk.
    EXPECT_LE(FileSize(failureData), 64 * 1024) << c.name;
    // Cleared for each case, since the comparison below expects exactly one warning with this
    // case's text.
    warnings.clear();
    ShowCommunicationFailure(host);
    EXPECT_EQ(warnings, TStringArray{c.failure}) << c.name;
  }

  TlxRPCClient nobody(UrlNobodyListensAt(), nullptr, "quill");
  EXPECT_FALSE(nobody.CallRemote("op", {"nul"}, {0}));
  EXPECT_EQ(nobody.FailureText, "Could not connect to the server.");
  EXPECT_TRUE(LastCallFailedToConnect());
  warnings.clear();
  // FailureText stays the plain sentence; it is this function that swaps in the firewall hint, and
  // only when no connection was made.
  ShowCommunicationFailure(host);
  EXPECT_EQ(warnings, TStringArray{firewall});

  TlxRPCClient missing(peer.Url("/missing"), nullptr, "quill");
  EXPECT_FALSE(missing.CallRemote("op", {"nul"}, {0}));
  // LastError would read "No Response from Server" for both of these calls, while FailureText
  // tells them apart.
  EXPECT_EQ(missing.FailureText, "The server answered with an error (HTTP 404).");
  TlxRPCClient unsized(peer.Url("/nolength"), nullptr, "quill");
  EXPECT_FALSE(unsized.CallRemote("op", {"nul"}, {0}));
  EXPECT_EQ(unsized.FailureText, "The server's answer did not match the length it announced.");
}

TEST(RpcClient, TheDeadlineEndsATrickleButNotAnAnswerThatKeepsComing) {
  TFaultServer peer;
  // A few bytes a second keep every byte-level time-out quiet; the deadline does not care.
  TlxRPCClient trickled(peer.Url("/trickle"), nullptr, "quill");
  trickled.limits.deadlineSeconds = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(trickled.CallRemote("op", {"nul"}, {0}));
  EXPECT_LT(Seconds(start), 5.0);
  EXPECT_EQ(trickled.FailureText, "The server took too long to answer.");

  // 160 KiB a second for about three seconds: past the deadline, but useful all along.
  std::string payload(480 * 1024, 'p');
  // Varies every seventh byte, giving 'a' at 0, 'h' at 7 and 'o' at 14. In a payload of one
  // repeated letter a swapped or shifted piece would go unnoticed.
  for (std::size_t i = 0; i < payload.size(); i += 7) payload[i] = char('a' + i % 26);
  peer.SetBody(FrameRpcAnswer(payload));
  TlxRPCClient steady(peer.Url("/steady"), nullptr, "quill");
  // The transfer takes about three times this long, so success shows that the deadline spares an
  // answer that arrives at a good rate.
  steady.limits.deadlineSeconds = 1;
  EXPECT_TRUE(steady.CallRemote("op", {"nul"}, {0})) << steady.FailureText;
  EXPECT_EQ(steady.ResultText, payload);
}

// The constructor reads the setting, so each step builds a new client. No call is made, and the
// address is never contacted.
TEST(RpcClient, TheDeadlineIsASetting) {
  // Without a stored value the default of 60 seconds applies. Values left by earlier runs have to
  // go first.
  DeleteRegValue(kRegRoot, "Online Time Limit");
  EXPECT_EQ(TlxRPCClient("http://127.0.0.1:1/", nullptr, "quill").limits.deadlineSeconds, 60);
  WriteRegInteger(kRegRoot, "Online Time Limit", 25);
  EXPECT_EQ(TlxRPCClient("http://127.0.0.1:1/", nullptr, "quill").limits.deadlineSeconds, 25);
  WriteRegInteger(kRegRoot, "Online Time Limit", 0);  // no call waits for ever
  EXPECT_EQ(TlxRPCClient("http://127.0.0.1:1/", nullptr, "quill").limits.deadlineSeconds, 5);
  // Later clients in the same process would otherwise inherit the limit of 0, raised to 5 seconds.
  DeleteRegValue(kRegRoot, "Online Time Limit");
}
