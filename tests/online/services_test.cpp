// Path checks, the update signature, web downloads, reachability and document pictures.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/files.h"
#include "common/program_folder.h"
#include "loopback.h"
#include "raw_peers.h"
#include "test_env.h"
#include "veltra/online/app_update.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/rpc_client.h"
#include "veltra/online/safe_paths.h"
#include "veltra/online/update_signature.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"

// Both kinds of slash separate parts, and a part that is ".." is refused even with blanks around
// it. Dots within a longer name, as in "a..b.txt" or "...", are harmless. A leading slash, a drive
// letter and a URL scheme are refused as well.
TEST(SafePaths, RefusesEveryWayOut) {
  const std::pair<const char*, bool> cases[] = {
      {"Author/Book.txt", true},
      {"Author\\Book.txt", true},
      {"a..b.txt", true},
      {"Author/.../x.txt", true},
      {"", false},
      {"   ", false},
      {"/etc/passwd", false},
      {"\\x.txt", false},
      {"../x.txt", false},
      {"a/../../x", false},
      {"a\\..\\x", false},
      {"a/ .. /x", false},
      {"C:\\x.txt", false},
      {"c:x.txt", false},
      {"http://h/x.gif", false},
      {"file:x", false},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(IsSafeRelativePath(path), safe) << path;
  // The explicit length keeps the zero byte in the string; built from the literal alone it would
  // end after "a". Such a path is refused because system calls would see only the part before the
  // zero.
  EXPECT_FALSE(IsSafeRelativePath(std::string("a\0b", 3)));

  TTempDir dir;
  const std::string root = dir / "Library/";
  MakeFolders(root + "English/Inside");
  MakeFolders(dir / "Outside");
  // Three links to test with: Out leads outside the library, In stays inside it, and Dangling.txt
  // points to a file outside that does not exist.
  ASSERT_EQ(symlink((dir / "Outside").c_str(), (root + "English/Out").c_str()), 0);
  ASSERT_EQ(symlink((root + "English/Inside").c_str(), (root + "English/In").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (root + "English/Dangling.txt").c_str()), 0);
  // Backslashes come out as slashes, and folders that do not exist yet are no obstacle.
  EXPECT_EQ(SafeJoin(root, "English\\New\\Book.txt"), root + "English/New/Book.txt");
  // A link that stays inside the root is allowed, and the result keeps the link's name instead of
  // its target.
  EXPECT_EQ(SafeJoin(root, "English/In/Book.txt"), root + "English/In/Book.txt");
  // An empty string means refusal, so callers have to check for it before using the path.
  EXPECT_EQ(SafeJoin(root, "English/Out/Book.txt"), "");
  EXPECT_EQ(SafeJoin(root, "English/Out/Deeper/Book.txt"), "");
  // Writing through this link would create its target outside the library, so a missing target is
  // no reason to accept it.
  EXPECT_EQ(SafeJoin(root, "English/Dangling.txt"), "");
  // The three-part form takes a base folder within the root. "../x.gif" would lead to
  // English/x.gif, still inside the library, but ".." is refused wherever it leads.
  EXPECT_EQ(SafeJoin(root, root + "English/Inside", "../x.gif"), "");
  // The base folder may end in a slash, as here, or not, as above; the result has just one.
  EXPECT_EQ(SafeJoin(root, root + "English/Inside/", "images/x.gif"),
            root + "English/Inside/images/x.gif");
}

namespace {

// A fresh Ed25519 key pair for one test. The object owns key, made in the constructor and freed in
// the destructor, so it has to remain the only holder.
struct TKeyPair {
  std::string publicPem;
  EVP_PKEY* key = nullptr;
  TKeyPair() {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data returns a pointer into the BIO's own buffer, so the text must be copied
    // before BIO_free.
    publicPem.assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
  }
  ~TKeyPair() { EVP_PKEY_free(key); }
  std::string PrivatePem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    // The null cipher writes the private key unencrypted, so SignRelease can read it without a
    // password.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
  }
  std::string SignRelease(const std::string& data, const std::string& file, int64_t version) const {
    // The leading "::" picks the free function; without it the member of the same name would hide
    // it. What gets signed is the release description, which ties the data to its file name and
    // version.
    return ::SignRelease(DescribeRelease(data, file, version), PrivatePem());
  }
  // Signs the bare bytes, with no name or version. The update test uses this to show that such a
  // signature is not enough for a release.
  std::string Sign(const std::string& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    std::size_t length = sizeof sig;
    // No digest is named because Ed25519 does its own hashing. It also works only in one shot,
    // hence the single EVP_DigestSign call instead of update and final steps.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    // length goes in as the size of the buffer and comes back as the number of bytes written, 64
    // for Ed25519.
    EVP_DigestSign(ctx, sig, &length, reinterpret_cast<const unsigned char*>(data.data()),
                   data.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), length);
  }
};

}  // namespace

TEST(UpdateSignature, TakesOnlyTheSignedBytesUnderThePublishersKey) {
  const TKeyPair publisher;
  const TKeyPair stranger;
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and the "E" of "ELF" is one.
  const std::string update =
      "\x7f"
      "ELF a new program" +
      std::string(1000, '\x01');
  const std::string signature = publisher.Sign(update);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(VerifyDetachedSignature(update, signature, publisher.publicPem));
  // The key may be given as a whole PEM text or in the shorter form that PemBody makes of it.
  EXPECT_TRUE(VerifyDetachedSignature(update, signature, PemBody(publisher.publicPem)));

  std::string changed = update;
  // Flips one bit: the prefix is 18 bytes long, so byte 500 lies in the filler and turns from 1 to
  // 0.
  changed[500] ^= 1;
  std::string badSignature = signature;
  badSignature[10] ^= 0x40;
  EXPECT_FALSE(VerifyDetachedSignature(changed, signature, publisher.publicPem));
  EXPECT_FALSE(VerifyDetachedSignature(update, badSignature, publisher.publicPem));
  EXPECT_FALSE(VerifyDetachedSignature(update, "", publisher.publicPem));
  // The signature must be exactly 64 bytes long. One byte less is refused, and so is one more,
  // even though the first 64 are correct.
  EXPECT_FALSE(VerifyDetachedSignature(update, signature.substr(0, 63), publisher.publicPem));
  EXPECT_FALSE(VerifyDetachedSignature(update, signature + "x", publisher.publicPem));
  EXPECT_FALSE(VerifyDetachedSignature(update, signature, stranger.publicPem));
  EXPECT_FALSE(VerifyDetachedSignature(update, signature, ""));
  EXPECT_FALSE(VerifyDetachedSignature(update, signature, "bm90IGEga2V5"));
}

// Checks that signatures made with the openssl command line, and not just those made through the
// library, are in the form the program accepts.
TEST(UpdateSignature, ThePublishersOpensslRecipeSigns) {
  if (std::system("command -v openssl > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  TTempDir dir;
  const std::string update = MakeFile(dir / "update.run", std::string(4096, 'u') + "end");
  // The steps are joined with "&&", so any failing one makes the whole command return non-zero.
  // "-rawin" signs the file itself instead of a digest prepared beforehand.
  const std::string commands =
      "cd '" + dir.path() +
      "' && openssl genpkey -algorithm ed25519 -out key.pem 2>/dev/null"
      " && openssl pkey -in key.pem -pubout -out public.pem"
      " && openssl pkeyutl -sign -inkey key.pem -rawin -in update.run -out update.run.sig";
  ASSERT_EQ(std::system(commands.c_str()), 0);
  const std::string key = ReadWholeFile(dir / "public.pem");
  const std::string signature = ReadWholeFile(dir / "update.run.sig");
  EXPECT_TRUE(VerifyDetachedSignature(ReadWholeFile(update), signature, PemBody(key)));
  EXPECT_FALSE(VerifyDetachedSignature(ReadWholeFile(update) + " ", signature, PemBody(key)));
}

TEST(WebDownloads, WholeBodiesUpToTheCap) {
  TFaultServer server;
  server.SetBody("a page");
  EXPECT_EQ(FetchUrlText(server.Url("/fixed")), "a page");
  EXPECT_EQ(DownloadText(server.Url("/fixed"), 10000), "a page");
  EXPECT_EQ(FetchUrlText(server.Url("/missing")), "");  // a 404 page is no answer
  EXPECT_EQ(FetchUrlText("http://127.0.0.1:1/nothing"), "");
  // Only web addresses are fetched; a local file is not read even though it could be.
  EXPECT_EQ(FetchUrlText("file:///etc/passwd"), "");
  // The cap is inclusive. A body of exactly that size arrives whole, while one byte more gives
  // empty text, not a shortened page.
  server.SetBody(std::string(kMaxWebDownloadSize, 'x'));
  EXPECT_EQ(FetchUrlText(server.Url("/fixed")).size(), kMaxWebDownloadSize);
  server.SetBody(std::string(kMaxWebDownloadSize + 1, 'x'));
  EXPECT_EQ(FetchUrlText(server.Url("/fixed")), "");
  EXPECT_EQ(DownloadText(server.Url("/fixed"), 0), "");
}

TEST(WebDownloads, TimeLimitGivesEmptyText) {
  TFaultServer server;
  const auto start = std::chrono::steady_clock::now();
  // The limit is in milliseconds; 300 seconds would break the bound below. The bytes that arrived
  // before the stall are dropped.
  EXPECT_EQ(DownloadText(server.Url("/stall"), 300), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST(Reachability, ProbeFallsBackToTheServersPort) {
  TFaultServer server;
  // This machine may refuse unprivileged ICMP; the port answers either way.
  EXPECT_TRUE(ProbeServerHost("127.0.0.1", server.port()));
  // Blanks around the host name are trimmed.
  EXPECT_TRUE(ProbeServerHost(" localhost ", server.port()));
  // A blank host fails before the port can help, although something is listening there.
  EXPECT_FALSE(ProbeServerHost("", server.port()));
  EXPECT_FALSE(ProbeServerHost("   ", 0));
}

TEST(Reachability, RecentCallStandsInUnlessForced) {
  TTempDir root;
  MakeFile(root / "English/a.txt", "text");
  TLoopbackLibrarian librarian(root.path(), "quill");
  ASSERT_TRUE(librarian.started);
  // Points the program at the loopback server. It is unset again at the end, because the
  // environment is shared by all tests in the process.
  setenv("VELTRA_SERVER_URL", librarian.server->BaseUrl().c_str(), 1);
  std::vector<bool> seen;
  // The observer refers to a local vector, so it has to be removed before the test returns.
  SetReachabilityObserver([&](bool reachable) { seen.push_back(reachable); });
  EXPECT_TRUE(IsServerReachable(true));
  EXPECT_TRUE(LastServerReachable());
  librarian.server->Stop();
  // Within 20 seconds of the ping nothing is sent: the stopped server still counts.
  EXPECT_TRUE(IsServerReachable(false));
  // Forcing sends a real ping, which now finds the server stopped.
  EXPECT_FALSE(IsServerReachable(true));
  EXPECT_FALSE(LastServerReachable());
  // The observer hears of all three checks, including the middle one, which was answered from
  // memory.
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
  SetReachabilityObserver(nullptr);
  unsetenv("VELTRA_SERVER_URL");
}

// A server that takes the request and never answers holds a ping for its five-second lag
// time-out, twice; the stop of the work that asked ends it long before.
TEST(Reachability, AStopEndsAPingThatNeverGetsAnAnswer) {
  TRawPeer silent(false);
  setenv("VELTRA_SERVER_URL", silent.BaseUrl().c_str(), 1);
  int observed = 0;
  SetReachabilityObserver([&](bool) { ++observed; });
  TOnlineStops stops;
  TOnlineHost host;
  host.stops = &stops;
  TStringArray warnings;
  host.showWarning = [&](const std::string& text) { warnings.push_back(text); };
  // Both ways of asking must obey the stop token, so both go through the same steps.
  const std::function<bool(std::stop_token)> calls[] = {
      [](std::stop_token stop) { return PingServer(stop); },
      [](std::stop_token stop) { return IsServerReachable(true, stop); },
  };
  for (const auto& call : calls) {
    // Declared before the thread, so it is destroyed after it: the jthread is joined first, while
    // the run still exists.
    const TOnlineStops::TRun run = host.StartWork();
    std::jthread esc([&stops] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stops.RequestStop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(call(host.StopToken()));
    // One lag time-out alone lasts five seconds, so finishing sooner proves that the stop ended
    // the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Stopped work has nothing to tell the reader, and the globe keeps its state.
    ShowCommunicationFailure(host);
  }
  EXPECT_TRUE(warnings.empty());
  // A stopped ping says nothing about the server, so it must not be reported as unreachable.
  EXPECT_EQ(observed, 0);
  SetReachabilityObserver(nullptr);
  unsetenv("VELTRA_SERVER_URL");
}

TEST(DocumentImages, LinksAsWritten) {
  std::vector<TImageLink> links;
  ExtractImageLinks(
      "<p><IMG SRC=\"images/a.gif\" alt=x> <img alt='y' src='b c.png'><img src=c.jpg width=3>"
      "<img src=  > <img src=\" d.gif \"><img alt=none>",
      links);
  // Double, single and missing quotes are all understood, and blanks around a link are trimmed.
  // The tag with an empty src and the one without any are left out, so six tags give four links.
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0].link, "images/a.gif");
  // "<p>" takes up three characters, so the tag's "<" is the fourth, counted from one.
  EXPECT_EQ(links[0].position, 4);
  EXPECT_EQ(links[1].link, "b c.png");
  EXPECT_EQ(links[2].link, "c.jpg");
  EXPECT_EQ(links[3].link, "d.gif");
  ExtractImageLinks("<img src=\"x.gif\"", links);  // no ">": the scan stops
  // The four links found before are gone as well: the list is cleared at each call, not added to.
  EXPECT_TRUE(links.empty());
}

TEST(DocumentImages, FirstAtOnceTheRestQueued) {
  TTempDir server;
  TTempDir program;
  for (const char* name : {"a", "b", "c", "d", "e"})
    MakeFile(server / ("English/Some Author/images/" + std::string(name) + ".gif"),
             std::string("GIF89a ") + name);
  TLoopbackLibrarian librarian(server.path(), "quill");
  ASSERT_TRUE(librarian.started);
  setenv("VELTRA_SERVER_URL", librarian.server->BaseUrl().c_str(), 1);
  // Pictures left in the queue by an earlier run would change the count below.
  DeleteRegKeyTree(kRegFetchImages);
  ASSERT_TRUE(IsServerReachable(true));

  const std::string root = program / "Library/";
  std::string html = "<html><body>";
  for (const char* name : {"a", "b", "c", "d", "e"})
    html += "<img src=\"images/" + std::string(name) + ".gif\">";
  // Three links that must be neither fetched nor queued: one climbing out of the library, one
  // absolute path and one full URL.
  html += "<img src=\"../../../evil.gif\"><img src=\"/etc/x.gif\"><img src=\"http://h/x.gif\">";
  const std::string book = MakeFile(root + "English/Some Author/Book.html", html + "</body>");
  // This picture is on the disk already, and its different text would show if it were fetched
  // again.
  MakeFile(root + "English/Some Author/images/e.gif", "already here");

  FetchDocumentImages(book, root);
  EXPECT_EQ(ReadWholeFile(root + "English/Some Author/images/a.gif"), "GIF89a a");
  EXPECT_FALSE(FileExists(root + "English/Some Author/images/b.gif"));
  const TStringArray queue = ReadRegList(kRegFetchImages);
  // Of the eight links, "a" is fetched at once, "e" is already there and three are refused, which
  // leaves b, c and d.
  ASSERT_EQ(queue.size(), 3u);
  // A queue entry is the local path and the URL joined by a semicolon. The blank in the folder
  // name is escaped in the URL only.
  EXPECT_EQ(queue[0], root + "English/Some Author/images/b.gif;" + librarian.server->BaseUrl() +
                          "products/Veltra/library/English/Some%20Author/images/b.gif");

  EXPECT_TRUE(FetchQueuedImages(root));
  for (const char* name : {"b", "c", "d"})
    EXPECT_EQ(ReadWholeFile(root + "English/Some Author/images/" + std::string(name) + ".gif"),
              std::string("GIF89a ") + name);
  EXPECT_EQ(ReadWholeFile(root + "English/Some Author/images/e.gif"), "already here");
  EXPECT_EQ(CountRegValues(kRegFetchImages), 0);
  // The result tells whether there was anything in the queue, not whether a picture arrived;
  // further down it is true although neither item is saved.
  EXPECT_FALSE(FetchQueuedImages(root));
  // From "Library/English/Some Author" three steps up lead to the program folder, so this is where
  // the picture would have landed.
  EXPECT_FALSE(FileExists(program / "evil.gif"));

  // A queued item that fails is not tried again; one aimed outside the library is dropped.
  WriteRegList(kRegFetchImages, {root + "English/x.gif;" + librarian.server->BaseUrl() + "none",
                                 program / "outside.gif;" + librarian.server->BaseUrl() +
                                     "products/Veltra/library/English/Some%20Author/images/a.gif"});
  EXPECT_TRUE(FetchQueuedImages(root));
  EXPECT_EQ(CountRegValues(kRegFetchImages), 0);
  EXPECT_FALSE(FileExists(program / "outside.gif"));
  unsetenv("VELTRA_SERVER_URL");
}

TEST(AppUpdate, TakenOnlyWithThePublishersSignature) {
  TTempDir server;
  const TKeyPair publisher;
  const std::string program = std::string(4000, 'p') + " version 219";
  MakeFile(server / "librarian.ini", "update=update.run\nversion=219\n");
  MakeFile(server / "update.run", program);
  MakeFile(server / "English/a.txt", "a");
  TLoopbackLibrarian librarian(server.path(), "quill");
  ASSERT_TRUE(librarian.started);
  setenv("VELTRA_SERVER_URL", librarian.server->BaseUrl().c_str(), 1);
  ASSERT_TRUE(IsServerReachable(true));
  // The update is written into the program's own folder, so the test makes sense only where that
  // can be done.
  ASSERT_TRUE(ProgramFileReplaceable());
  const std::string written = ProgramFolder() + "update.run";

  TStringArray started;
  int quits = 0;
  TAppUpdateActions actions;
  // Records the path instead of running it, and returns true to report a successful start.
  actions.startProgram = [&](const std::string& path) {
    started.push_back(path);
    return true;
  };
  actions.quit = [&] { ++quits; };
  TOnlineHost host;

  // The version on offer. The signature has to cover this number, not just the file.
  WriteRegInteger(kRegRoot, "Latest Version", 219);
  EXPECT_EQ(DownloadAppUpdate(host, actions, ""), TAppUpdateOutcome::NoService);
  EXPECT_EQ(DownloadAppUpdate(host, actions, publisher.publicPem), TAppUpdateOutcome::Refused)
      << "no signature";
  MakeFile(server / "update.run.sig", publisher.Sign(program));
  EXPECT_EQ(DownloadAppUpdate(host, actions, publisher.publicPem), TAppUpdateOutcome::Refused)
      << "a signature of the file alone says nothing of its version";
  // Now the signature is right for the original program, but the file served has one more
  // character.
  MakeFile(server / "update.run.sig", publisher.SignRelease(program, "update.run", 219));
  MakeFile(server / "update.run", program + "!");
  EXPECT_EQ(DownloadAppUpdate(host, actions, publisher.publicPem), TAppUpdateOutcome::Refused)
      << "changed after signing";
  // An old release, properly signed as what it was, offered as the new version.
  const std::string old = std::string(3000, 'o') + " version 210";
  MakeFile(server / "update.run", old);
  // The signature is valid for version 210, while 219 is expected; this mismatch alone causes the
  // refusal.
  MakeFile(server / "update.run.sig", publisher.SignRelease(old, "update.run", 210));
  EXPECT_EQ(DownloadAppUpdate(host, actions, publisher.publicPem), TAppUpdateOutcome::Refused)
      << "replayed";
  // After all the refusals nothing may be left on the disk, and nothing may have been started.
  EXPECT_FALSE(FileExists(written));
  EXPECT_TRUE(started.empty());

  MakeFile(server / "update.run", program);
  MakeFile(server / "update.run.sig", publisher.SignRelease(program, "update.run", 219));
  EXPECT_EQ(DownloadAppUpdate(host, actions, publisher.publicPem), TAppUpdateOutcome::Started);
  EXPECT_EQ(ReadWholeFile(written), program);
  EXPECT_EQ(started, TStringArray{written});
  // The program quits once, and only for the update that was really started; the refused attempts
  // must not end it.
  EXPECT_EQ(quits, 1);

  // The next start as the ordinary program clears the leftover.
  EXPECT_FALSE(UpdateHandOver(actions));
  EXPECT_FALSE(FileExists(written));
  DeleteRegValue(kRegRoot, "Latest Version");
  unsetenv("VELTRA_SERVER_URL");
}

TEST(AppUpdate, LatestVersionAsksAtMostHourly) {
  setenv("VELTRA_SERVER_URL", "http://127.0.0.1:1/", 1);
  WriteRegInteger(kRegRoot, "Latest Version", 219);
  // A check this long ago would allow a new question. That the date stays at 5.0 shows that the
  // known newer version alone made asking needless.
  WriteRegDate(kRegRoot, "Last AppVersion Check", 5.0);
  EXPECT_EQ(LatestAppVersion(), 219);  // newer than this program: known, nothing asked
  EXPECT_EQ(ReadRegDate(kRegRoot, "Last AppVersion Check", 0), 5.0);
  WriteRegInteger(kRegRoot, "Latest Version", 218);
  // 218 does not count as news, so here it is the recent check that holds back the question and
  // the stored number is returned.
  WriteRegDate(kRegRoot, "Last AppVersion Check", NowAsDateTime());
  EXPECT_EQ(LatestAppVersion(), 218);
  DeleteRegValue(kRegRoot, "Latest Version");
  DeleteRegValue(kRegRoot, "Last AppVersion Check");
  unsetenv("VELTRA_SERVER_URL");
}
