// Signed release manifests: what a client accepts, and the publisher's keygen, sign and
// verify with veltra-librarian, which offers only an update that verifies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "common/files.h"
#include "test_env.h"
#include "veltra/engine/document_kinds.h"
#include "veltra/online/release_manifest.h"
#include "veltra/online/update_signature.h"
#include "veltra/settings/settings_store.h"

namespace {

// Constructing one generates a fresh key pair, so separate instances stand for unrelated
// publishers. Body() gives the short form of the public key, which can be joined with commas into
// a list of accepted keys.
struct TKeys {
  std::string privatePem, publicPem;
  TKeys() { MakeReleaseKeyPair(privatePem, publicPem); }
  std::string Body() const { return PemBody(publicPem); }
};

// Exit status and both outputs of veltra-librarian run in dir; a server (serving) is
// stopped after a second.
struct TRun {
  // Stays -1 unless the shell exits normally, so it can't be mistaken for the codes 0, 1 and 2
  // that the tests expect.
  int status = -1;
  std::string out, err;
};
// Paths in arguments are relative to dir, because the shell changes there first. Both outputs go
// through files in dir that the next run overwrites, so they are read into the result before
// returning.
TRun Librarian(const TTempDir& dir, const std::string& arguments, bool serving = false) {
  std::string command = "cd '" + dir.path() + "' && " + VELTRA_LIBRARIAN_PATH + " " + arguments +
                        " > run.out 2> run.err";
  // The wait comes last so that the server's own exit status becomes the shell's. A server that
  // refused to start has ended before the kill, whose complaint is discarded, and wait still
  // reports its 1.
  if (serving) command += " & pid=$!; sleep 1; kill $pid 2> /dev/null; wait $pid";
  TRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadWholeFile(dir / "run.out");
  run.err = ReadWholeFile(dir / "run.err");
  return run;
}

}  // namespace

TEST(ReleaseManifest, OnlyTheSignedFileAsTheSignedVersion) {
  const TKeys publisher, next, stranger;
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and the E of ELF is one.
  const std::string data =
      "\x7f"
      "ELF a new program" +
      std::string(3000, '\x01');
  const std::string good =
      SignRelease(DescribeRelease(data, "update.run", 219), publisher.privatePem);
  // The row without a signature cuts the text at this field. Were it absent, find would give npos
  // and substr would keep the whole manifest.
  ASSERT_NE(good.find("\nsignature="), std::string::npos);
  std::string forged = good;
  // Both texts are 11 characters long, so only the version digits change while the signature
  // remains the one made for 219.
  forged.replace(forged.find("version=219"), 11, "version=220");
  // Same key, bytes and version as the good manifest, so the file name alone is left to refuse it.
  const std::string other =
      SignRelease(DescribeRelease(data, "old.run", 219), publisher.privatePem);
  // One flipped bit keeps the length at 3018 bytes, so a comparison of sizes would not notice it.
  std::string changed = data;
  changed[100] ^= 1;

  const std::string keys = publisher.Body();
  const struct {
    const char* what;
    std::string signedFile, data, file;
    // The version on offer must equal the signed one and be strictly above newerThan: 219 passes
    // against 218 but not against 219.
    int64_t version, newerThan;
    std::string keys;
    bool accepted;
  } cases[] = {
      {"as signed", good, data, "update.run", 219, 218, keys, true},
      {"full PEM key", good, data, "update.run", 219, 218, publisher.publicPem, true},
      {"second of two keys", good, data, "update.run", 219, 218, next.Body() + "," + keys, true},
      {"offered as another version", good, data, "update.run", 220, 218, keys, false},
      {"not newer than this program", good, data, "update.run", 219, 219, keys, false},
      {"manifest edited after signing", forged, data, "update.run", 220, 218, keys, false},
      {"signed for another file name", other, data, "update.run", 219, 218, keys, false},
      {"file changed after signing", good, changed, "update.run", 219, 218, keys, false},
      {"another publisher's key", good, data, "update.run", 219, 218, stranger.Body(), false},
      {"no key", good, data, "update.run", 219, 218, "", false},
      {"no signed manifest", "", data, "update.run", 219, 218, keys, false},
      {"manifest without signature", good.substr(0, good.find("signature=")), data, "update.run",
       219, 218, keys, false},
  };
  // CheckRelease returns an empty text on acceptance and otherwise the reason, which the second
  // call puts into the failure message.
  for (const auto& c : cases)
    EXPECT_EQ(CheckRelease(c.signedFile, c.data, c.file, c.version, c.newerThan, c.keys).empty(),
              c.accepted)
        << c.what << ": "
        << CheckRelease(c.signedFile, c.data, c.file, c.version, c.newerThan, c.keys);
  EXPECT_EQ(SignRelease(DescribeRelease(data, "update.run", 219), publisher.publicPem), "")
      << "a public key cannot sign";
}

TEST(ReleaseManifest, TheSettingNamesTheKeysBeforeTheBuild) {
  WriteRegString(kRegRoot, "Update Public Key", " AAAA,BBBB ");
  EXPECT_EQ(UpdatePublicKey(), "AAAA,BBBB");
  EXPECT_TRUE(UpdateServiceEnabled());
  // The setting outlives the test unless deleted, and would then override the build's key for
  // whatever runs next.
  DeleteRegValue(kRegRoot, "Update Public Key");
  EXPECT_NE(UpdatePublicKey(), "AAAA,BBBB") << "the build's key again";
}

TEST(ReleaseTool, KeygenSignVerifyAndTheServerOffersOnlyWhatVerifies) {
  TTempDir dir;
  const TRun keygen = Librarian(dir, "keygen publisher");
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  struct stat st {};
  ASSERT_EQ(stat((dir / "publisher.key").c_str(), &st), 0);
  // The private key may be read and written by its owner only; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string body = TrimBlanks(keygen.out);
  EXPECT_EQ(body, PemBody(ReadWholeFile(dir / "publisher.pub")));
  // The steps below still sign with the first key, and its body was already taken from the first
  // run's output.
  EXPECT_EQ(Librarian(dir, "keygen publisher").status, 1) << "an existing key is never overwritten";

  MakeFile(dir / "library/English/a.txt", "a book");
  const std::string update = MakeFile(dir / "library/update.run", std::string(5000, 'u'));
  EXPECT_EQ(Librarian(dir, "sign --key publisher.key --version 219 library/update.run").status, 0);
  EXPECT_NE(ReadWholeFile(update + ".sig").find("version=219\n"), std::string::npos);
  EXPECT_EQ(
      Librarian(dir, "verify --public-key publisher.pub --version 219 library/update.run").status,
      0);
  // The key is given here as its body instead of a file name. The signature is genuine but made
  // for 219, so asking for 220 must fail.
  const TRun replay =
      Librarian(dir, "verify --public-key " + body + " --version 220 library/update.run");
  EXPECT_EQ(replay.status, 1);
  EXPECT_NE(replay.err.find("not 220"), std::string::npos) << replay.err;
  EXPECT_EQ(Librarian(dir, "sign --key publisher.pub --version 219 library/update.run").status, 1);
  // Without --key the command line itself is incomplete, which gives 2, whereas work that was
  // tried and failed gives 1.
  EXPECT_EQ(Librarian(dir, "sign --version 219 library/update.run").status, 2);

  // Ends in an open "version=" so that each configuration appends its own number.
  const std::string ini = "update=update.run\nupdate_public_key=" + body + "\nversion=";
  MakeFile(dir / "library/librarian.ini", ini + "219\n");
  TRun run = Librarian(dir, "--root library --port 0", true);
  EXPECT_NE(run.out.find("listening on"), std::string::npos) << run.err;

  // Kept in memory because the "no signature" case deletes the file and the case after it needs it
  // back.
  const std::string signedFile = ReadWholeFile(update + ".sig");
  const struct {
    const char* what;
    std::string config, signature, file;
  } refused[] = {
      {"another version", ini + "220\n", signedFile, std::string(5000, 'u')},
      {"no key", "update=update.run\nversion=219\n", signedFile, std::string(5000, 'u')},
      {"no signature", ini + "219\n", "", std::string(5000, 'u')},
      {"changed file", ini + "219\n", signedFile, std::string(5000, 'v')},
  };
  // Each round rewrites the configuration, the update and its signature, so no case depends on
  // what the previous one left.
  for (const auto& c : refused) {
    MakeFile(dir / "library/librarian.ini", c.config);
    MakeFile(update, c.file);
    if (c.signature.empty())
      std::remove((update + ".sig").c_str());
    else
      MakeFile(update + ".sig", c.signature);
    // Run as serving although a refusal is expected: a server that did start would be stopped
    // after a second instead of blocking the test.
    run = Librarian(dir, "--root library --port 0", true);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find("not offering the update"), std::string::npos) << c.what << run.err;
    EXPECT_EQ(run.out.find("listening on"), std::string::npos) << c.what;
  }
}

TEST(PublisherTool, PlainTurnsScrambledBooksBackIntoText) {
  TTempDir dir;
  const std::string text = "In the beginning was a book the publisher must mend.\n";
  const std::string scrambled = MakeFile(dir / "Book.vlt", ScrambleText(text) + "(vlt)");
  ASSERT_NE(ReadWholeFile(scrambled), text);
  const std::string plain = MakeFile(dir / "Plain.txt", "already plain\n");
  // Files are converted in place under their own names, and one that is already plain text counts
  // as success and keeps its content.
  EXPECT_EQ(Librarian(dir, "plain Book.vlt Plain.txt").status, 0);
  EXPECT_EQ(ReadWholeFile(scrambled), text);
  EXPECT_EQ(ReadWholeFile(plain), "already plain\n");
  EXPECT_EQ(Librarian(dir, "plain Missing.vlt").status, 1);
}
