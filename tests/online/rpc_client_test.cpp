// The transport against real loopback peers: framing, failures, time-outs and cancel.
#include <gtest/gtest.h>

#include <chrono>

#include "common/files.h"
#include "common/program_folder.h"
#include "loopback.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/rpc_client.h"

namespace {

// Counts newline characters, so text after the last newline does not count as a line. The log
// tests take one count before the call and compare, which keeps entries from earlier runs out of
// the result.
int LineCount(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(RpcClient, AnswersAsTheyArrive) {
  TFaultServer peer;
  // An error frame fails the call yet counts as an answer, while a wrong check value or an empty
  // body counts as no answer, so ok and answered have to be given separately.
  struct TCase {
    const char* name;
    std::string body;
    bool ok;
    std::string textOrError;
    bool answered;
  };
  // The number in the frame belongs to the text before it: with abc it is accepted, with abd and
  // the same number the call ends in Corrupted Data.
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
    EXPECT_EQ(ServerAnswered(), c.answered);
    EXPECT_GT(LastRequestTime(), 40000.0);  // a date of this century
  }

  // An unframed answer is kept for inspection, replacing the previous one.
  const std::string failure = ProgramFolder() + "failure.data";
  // The second body holds a valid frame followed by a line end. It still fails, because the marker
  // has to be the last thing in the answer; nothing is trimmed first.
  for (const std::string body : {"first\n", "abc[-891568579:ok][rpc]\r\n"}) {
    peer.SetBody(body);
    TlxRPCClient client(peer.Url("/fixed"), nullptr, "quill");
    EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0}));
    EXPECT_EQ(client.LastError, "Corrupted Response");
    EXPECT_EQ(ReadWholeFile(failure), body);
  }
}

TEST(RpcClient, HttpFailuresAreNoResponse) {
  TFaultServer peer;
  for (const char* path : {"/missing", "/nolength"}) {
    TlxRPCClient client(peer.Url(path), nullptr, "quill");
    EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0})) << path;
    EXPECT_EQ(client.LastError, "No Response from Server") << path;
    EXPECT_FALSE(ServerAnswered());
  }
  // Nobody listening: a free port that was just closed.
  int closedPort = 0;
  {
    TFaultServer gone;
    closedPort = gone.port();
  }
  TlxRPCClient client("http://127.0.0.1:" + std::to_string(closedPort) + "/x", nullptr, "quill");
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
  // The frame itself decides whether the answer is whole: abc with its check value passes although
  // fewer bytes came than announced, and the same early close without a frame is Corrupted
  // Response.
  const TCase cases[] = {
      {"half an answer", false, "Corrupted Response"},
      {"abc[-891568579:ok][rpc]", true, "abc"},
      {"", false, "No Response from Server"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.body);
    peer.SetBody(c.body);
    // A file left by the previous case or another test would upset the existence check below. The
    // result is ignored, since there may be nothing to remove.
    std::remove(failure.c_str());
    TlxRPCClient client(peer.Url("/short"), nullptr, "quill");
    EXPECT_EQ(client.CallRemote("op", {"nul"}, {0}), c.ok);
    EXPECT_EQ(c.ok ? client.ResultText : client.LastError, c.textOrError);
    EXPECT_EQ(FileExists(failure), std::string(c.textOrError) == "Corrupted Response");
  }
}

TEST(RpcClient, BadCallsSendNothing) {
  TFaultServer peer;
  peer.SetBody("abc[-891568579:ok][rpc]");
  TlxRPCClient client(peer.Url("/fixed"), nullptr, "quill");
  // A planted value: the refused calls below must leave it as it is, so a caller learns of the
  // refusal from the return value, not from LastError.
  client.LastError = "earlier";
  int rounds = 0;
  client.OnProgress = [&](TlxRPCClient&) { ++rounds; };
  EXPECT_FALSE(client.CallRemote("  ", {"nul"}, {0}));
  EXPECT_FALSE(client.CallRemote("op", {"a", "b"}, {0}));
  EXPECT_EQ(client.LastError, "earlier");
  EXPECT_EQ(rounds, 0);
  // The same client and callback now work, which proves the zero above came from the refusals and
  // not from a callback that never fires.
  EXPECT_TRUE(client.CallRemote("op", {"nul"}, {0}));
  EXPECT_GE(rounds, 1);
}

TEST(RpcClient, StalledServerTimesOutAfterTheLagTime) {
  TFaultServer peer;
  const std::string log = ProgramFolder() + "HTTPFailure.txt";
  const int before = LineCount(log);
  TlxRPCClient client(peer.Url("/stall"), nullptr, "quill");
  client.lagTimeout = 5;
  int lastPercent = 0;
  int64_t lastTotal = 0;
  // The peer announces 100 bytes and goes quiet after 10, so the last report seen should be 10
  // percent of 100.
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
  EXPECT_EQ(lastPercent, 10);
  EXPECT_EQ(lastTotal, 100);
  EXPECT_EQ(LineCount(log), before + 1);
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
    // The cancel can only come from a progress report, so reports must go on while no bytes
    // arrive. The 0.3 seconds let the call get into its wait first.
    if (Seconds(start) > 0.3) c.Cancel();
  };
  EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0}));
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_EQ(client.LastError, "Canceled Action");
  EXPECT_TRUE(client.Cancelled());
  EXPECT_EQ(LineCount(log), before);

  // The next call clears the request and works normally; other clients never saw it.
  peer.SetBody("abc[-891568579:ok][rpc]");
  TlxRPCClient other(peer.Url("/fixed"), nullptr, "quill");
  EXPECT_FALSE(other.Cancelled());
  // More than 0.3 seconds have passed since start, so the old callback would cancel the next call
  // at its first report.
  client.OnProgress = nullptr;
  client.ServerUrl = peer.Url("/fixed");
  EXPECT_TRUE(client.CallRemote("op", {"nul"}, {0}));
  EXPECT_FALSE(client.Cancelled());
}

TEST(RpcClient, TheOwnersCancelTokenStopsItsCallsOnly) {
  TFaultServer peer;
  // The client is given only the address, so the flag has to outlive it; declared first, it is
  // destroyed last.
  std::atomic<bool> online{false};
  TlxRPCClient client(peer.Url("/stall"), nullptr, "quill", &online);
  const auto start = std::chrono::steady_clock::now();
  client.OnProgress = [&](TlxRPCClient&) {
    if (Seconds(start) > 0.3) online = true;
  };
  EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0}));
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_EQ(client.LastError, "Canceled Action");
  // While the token stays set, calls end at once; a client without it is not affected.
  EXPECT_FALSE(client.CallRemote("op", {"nul"}, {0}));
  EXPECT_EQ(client.LastError, "Canceled Action");
  peer.SetBody("abc[-891568579:ok][rpc]");
  TlxRPCClient untouched(peer.Url("/fixed"), nullptr, "quill");
  EXPECT_TRUE(untouched.CallRemote("op", {"nul"}, {0}));
  // Unlike a Cancel request, which the next call clears, the token stays set until its owner
  // resets it. The callback has to go as well, or it would set the token again.
  online = false;
  client.OnProgress = nullptr;
  client.ServerUrl = peer.Url("/fixed");
  EXPECT_TRUE(client.CallRemote("op", {"nul"}, {0}));
}

TEST(RpcClient, AnnouncedLengthOverTheCapIsRefusedUnread) {
  TFaultServer peer;
  TDownloadFileThread worker(peer.Url("/huge"));
  worker.WaitFor();
  EXPECT_FALSE(worker.Succeeded());
  // Zero bytes shows the refusal came from the announced length, before any of the body was taken
  // in.
  EXPECT_EQ(worker.BytesRead(), 0);
  EXPECT_EQ(worker.Data(), "");
}

TEST(RpcClient, TricklingAndEndlessInterimAnswersEndTheCall) {
  // Each byte restarts the lag time-out; the lowest rate and the deadline do not care.
  TFaultServer peer;
  TlxRPCClient trickled(peer.Url("/trickle"), nullptr, "quill");
  trickled.lagTimeout = 5;
  // Together these end a transfer that stays under 8 bytes a second for 2 seconds. lagTimeout is 5
  // but does not run out while bytes keep coming.
  trickled.limits.lowSpeedBytes = 8;
  trickled.limits.lowSpeedSeconds = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(trickled.CallRemote("op", {"nul"}, {0}));
  EXPECT_LT(Seconds(start), 6.0);
  EXPECT_EQ(trickled.LastError, "No Response from Server");

  TContinuePeer continues;
  TlxRPCClient waiting(continues.Url("/x"), nullptr, "quill");
  waiting.lagTimeout = 5;
  // A limit on the call as a whole, so interim answers that keep coming cannot extend it.
  waiting.limits.deadlineSeconds = 2;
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
    auto worker = std::make_unique<TDownloadFileThread>(peer.Url("/stall"));
    while (worker->BytesRead() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Drops the worker in mid-transfer: the loop above has seen 10 bytes, and the stalling peer
    // sends no more.
    worker.reset();
  }
  TDownloadFileThread worker(peer.Url("/stall"));
  while (worker.BytesRead() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  worker.Terminate();
  const auto start = std::chrono::steady_clock::now();
  worker.WaitFor();
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_FALSE(worker.Running());
  EXPECT_FALSE(worker.Succeeded());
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
  // File not found is the wanted reply here: it shows the request was understood, with = and ; in
  // the name, before the file exists.
  EXPECT_FALSE(client.FetchDocumentText("English", "x=1;y", text));
  EXPECT_EQ(client.LastError, "File not found");
  MakeFile(root / "English/x=1;y", "odd name");
  EXPECT_TRUE(client.FetchDocumentText("English", "x=1;y", text));
  EXPECT_EQ(text, "odd name");

  // A client with another key is not understood.
  TlxLibrarianClient stranger(librarian.RpcUrl(), nullptr, "other");
  EXPECT_FALSE(stranger.Ping());
  // Ping fails although a reply came, so a wrong key can be told from a server that is down.
  EXPECT_TRUE(ServerAnswered());
}
