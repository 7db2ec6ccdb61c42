// A client that lists, fetches and patches a library served by veltra-librarian, the
// program itself run as a child process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/checksums.h"
#include "common/files.h"
#include "common/program_folder.h"
#include "librarian_child.h"
#include "librarian_server.h"
#include "test_env.h"
#include "veltra/online/endpoints.h"
#include "veltra/online/gdiff.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/rpc_client.h"
#include "veltra/settings/settings_store.h"

TEST(EndToEnd, ListFetchAndPatchALibrary) {
  TTempDir server;
  TTempDir local;
  const std::string a1 = ReadWholeFile("/usr/share/common-licenses/GPL-3");
  const std::string b1 = ReadWholeFile("/usr/share/common-licenses/Apache-2.0");
  ASSERT_FALSE(a1.empty());
  ASSERT_FALSE(b1.empty());
  MakeFile(server / "English/Licences/GPL.txt", a1);
  MakeFile(server / "English/Licences/Apache.txt", b1);
  ASSERT_EQ(SnapshotLibrary(server.path()), 0);

  // The key is a setting of both sides.
  WriteRegString(kRegRoot, "Scramble Key", "cedar");
  ASSERT_EQ(ProductScrambleKey(), "cedar");
  TLibrarianProcess child(server.path(), "cedar");
  ASSERT_FALSE(child.url().empty());
  setenv("VELTRA_SERVER_URL", child.url().c_str(), 1);
  EXPECT_EQ(RpcProgramUrl(), child.url() + "products/veltra/Veltra_Librarian.exe");

  EXPECT_TRUE(PingServer());
  TStringArray libraries;
  ASSERT_TRUE(FetchLibraryList(libraries));
  EXPECT_EQ(libraries, TStringArray{"name=English;age=0;code="});

  // Fetch every listed document whole and check it against its record.
  TStringArray records;
  ASSERT_TRUE(FetchLibraryFileList("English", kLibraryFileMask, records));
  ASSERT_EQ(records.size(), 2u);
  auto client = NewLibrarianClient(nullptr, {});
  for (const std::string& record : records) {
    const std::string file = ReadRecordField(record, "file");
    std::string text;
    ASSERT_TRUE(client->FetchDocumentText("English", file, text)) << client->LastError;
    EXPECT_EQ(std::to_string(Crc32Register(text)), ReadRecordField(record, "crc"));
    EXPECT_EQ(std::to_string(text.size()), ReadRecordField(record, "len"));
    std::string path = file;
    std::replace(path.begin(), path.end(), '\\', '/');
    MakeFile(local / path, text);
  }

  // The publisher changes both documents; the client patches its copies.
  std::string a2 = a1;
  a2.replace(a2.find("GNU GENERAL PUBLIC LICENSE"), 26, "A LICENCE FOR THE PEOPLE");
  a2.insert(a2.size() / 2, "\nA new paragraph in the middle of the text.\n");
  std::string b2 = b1.substr(0, b1.size() / 3) + b1.substr(b1.size() / 2);
  MakeFile(server / "English/Licences/GPL.txt", a2);
  MakeFile(server / "English/Licences/Apache.txt", b2);
  ASSERT_TRUE(FetchLibraryFileList("English", kLibraryFileMask, records));

  TStringArray items;
  for (const std::string& record : records) {
    std::string path = ReadRecordField(record, "file");
    std::replace(path.begin(), path.end(), '\\', '/');
    items.push_back(
        DiffSetItem(ReadRecordField(record, "file"), Crc32Register(ReadWholeFile(local / path))));
  }
  std::string answer;
  ASSERT_TRUE(client->RequestDiffSets("English", JoinDiffSetItems(items), kDiffSetMaxSize, answer));
  const TStringArray diffSets = SplitDiffSetAnswer(answer);
  ASSERT_EQ(diffSets.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string path = ReadRecordField(records[i], "file");
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string text = ReadWholeFile(local / path);
    ASSERT_FALSE(diffSets[i].empty()) << path;
    EXPECT_LT(diffSets[i].size(), text.size() / 10) << path;
    EXPECT_TRUE(ApplyDiffSet(text, diffSets[i]));
    EXPECT_EQ(std::to_string(Crc32Register(text)), ReadRecordField(records[i], "crc")) << path;
  }
  client.reset();
  unsetenv("VELTRA_SERVER_URL");
  DeleteRegValue(kRegRoot, "Scramble Key");
}

TEST(EndToEnd, ProgramRefusesBadArguments) {
  for (const char* args : {"", "--root /nonexistent/folder", "--root . --port 70000",
                           "--root . --bogus", "--root . --bind ''"}) {
    const std::string command =
        std::string(VELTRA_LIBRARIAN_PATH) + " " + args + " > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
}

TEST(EndToEnd, RefreshOfAvailableLibraries) {
  TTempDir server;
  for (const char* name : {"English", "French", "German"})
    MakeFile(server / (std::string(name) + "/a.txt"), name);
  MakeFile(server / "French/library.ini", "age=4\n");
  TLibrarianConfig config = LoadLibrarianConfig(server.path());
  TLibrarianServer librarian(config);
  ASSERT_TRUE(librarian.Start("127.0.0.1", 0));
  setenv("VELTRA_SERVER_URL", librarian.BaseUrl().c_str(), 1);
  const std::string key = std::string(kRegRoot) + "\\Available Libraries";
  DeleteRegKeyTree(key);
  DeleteRegValue(kRegRoot, "Last Checked For Language List");

  std::vector<bool> probes;
  auto reachable = [&](bool fresh) {
    probes.push_back(fresh);
    return true;
  };
  // Unreachable: nothing runs, nothing is stored.
  EXPECT_FALSE(RefreshAvailableLibraries(true, [](bool) { return false; }));
  EXPECT_EQ(CountRegValues(key), 0);

  EXPECT_TRUE(RefreshAvailableLibraries(false, reachable));
  EXPECT_EQ(ReadRegList(key), (TStringArray{"name=English;age=0;code=", "name=French;age=4;code=",
                                            "name=German;age=0;code="}));
  EXPECT_EQ(RegValueNames(key), (TStringArray{"0", "1", "2"}));
  // Within twelve hours only a forced refresh runs, and it asks for a fresh probe.
  EXPECT_FALSE(RefreshAvailableLibraries(false, reachable));
  EXPECT_TRUE(RefreshAvailableLibraries(true, reachable));
  EXPECT_EQ(probes, (std::vector<bool>{false, true}));
  // Thirteen hours later the timer's refresh runs again.
  WriteRegDate(kRegRoot, "Last Checked For Language List", NowAsDateTime() - 13.0 / 24.0);
  EXPECT_TRUE(RefreshAvailableLibraries(false, reachable));

  // A failed fetch keeps the old list.
  librarian.Stop();
  EXPECT_TRUE(RefreshAvailableLibraries(true, reachable));
  EXPECT_EQ(CountRegValues(key), 3);
  unsetenv("VELTRA_SERVER_URL");
}

TEST(EndToEnd, LargeFilesAreStreamedNotHeld) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
#endif
  // A sparse file larger than the server's whole address space: read whole, it could not be
  // served at all.
  TTempDir root;
  const std::string big = MakeFile(root / "English/Big/scan.bmp", "");
  std::filesystem::resize_file(big, std::uintmax_t{1536} << 20);
  TLibrarianProcess child(root.path(), "quill", rlim_t{1024} << 20);
  ASSERT_FALSE(child.url().empty());
  httplib::Client http(child.url().substr(0, child.url().size() - 1));
  http.set_read_timeout(30, 0);
  // The first megabyte is enough: it can only come while the rest is still on disk.
  int status = 0;
  std::string length;
  uint64_t received = 0;
  bool zeros = true;
  http.Get(
      "/products/Veltra/library/English/Big/scan.bmp",
      [&](const httplib::Response& res) {
        status = res.status;
        length = res.get_header_value("Content-Length");
        return true;
      },
      [&](const char* data, size_t size) {
        received += size;
        zeros = zeros && std::all_of(data, data + size, [](char c) { return c == 0; });
        return received < (1u << 20);
      });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(length, std::to_string(std::uintmax_t{1536} << 20));
  EXPECT_GE(received, 1u << 20);
  EXPECT_TRUE(zeros);
}

TEST(EndToEnd, BusyPortIsRefusedNotShared) {
  TTempDir root;
  MakeFile(root / "English/a.txt", "a");
  TLibrarianServer first(LoadLibrarianConfig(root.path()));
  ASSERT_TRUE(first.Start("127.0.0.1", 0));
  const std::string port = std::to_string(first.Port());
  TLibrarianServer second(LoadLibrarianConfig(root.path()));
  std::string error;
  EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), &error));
  EXPECT_EQ(error, "port " + port + " on 127.0.0.1 is already in use");
  // The program says so and ends with a failure status (124 would mean it kept running).
  const std::string log = root / "stderr.txt";
  const std::string command = "timeout 5 " + std::string(VELTRA_LIBRARIAN_PATH) + " --root '" +
                              root.path() + "' --port " + port + " > /dev/null 2> '" + log + "'";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadWholeFile(log),
            "veltra-librarian: port " + port + " on 127.0.0.1 is already in use\n");
}

TEST(Endpoints, LocalFlagAndOverriddenHosts) {
  unsetenv("VELTRA_SERVER_URL");
  const std::string flag = ProgramFolder() + "localFlag.txt";
  std::remove(flag.c_str());
  const std::string site = SiteBaseUrl();
  EXPECT_EQ(WebProgramUrl(), site + "products/Veltra/Veltra_Librarian.exe");
  EXPECT_EQ(LibraryBaseUrl(), site + "products/Veltra/library/");
  // The flag file is looked at each time an address is needed.
  MakeFile(flag, "");
  EXPECT_NE(SiteBaseUrl(), site);
  EXPECT_EQ(RpcProgramUrl(), SiteBaseUrl() + "products/veltra/Veltra_Librarian.exe");
  const std::string localHost = ServerHostAddress();
  EXPECT_TRUE(localHost == "127.0.0.1" || localHost == "localhost" || localHost == "::1")
      << localHost;
  std::remove(flag.c_str());
  EXPECT_EQ(SiteBaseUrl(), site);

  // The probe goes to the host of an overriding address, whatever its form.
  const std::pair<const char*, const char*> hosts[] = {
      {"http://10.1.2.3:8080/base", "10.1.2.3"},
      {"https://library.example", "library.example"},
      {"http://[::1]:8080/", "::1"},
      {"http://reader:secret@library.example:81/x/", "library.example"},
  };
  for (const auto& [url, host] : hosts) {
    setenv("VELTRA_SERVER_URL", url, 1);
    EXPECT_EQ(ServerHostAddress(), host) << url;
  }
  unsetenv("VELTRA_SERVER_URL");
}
