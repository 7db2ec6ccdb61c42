// Two library servers over one root behind a real nginx on loopback: the client's library
// and application updates pass through it whichever instance answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "common/files.h"
#include "librarian_child.h"
#include "librarian_server.h"
#include "loopback.h"
#include "test_env.h"
#include "veltra/online/gdiff.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/rpc_client.h"

namespace {

std::string NginxProgram() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

// A free port below the range the system hands out for port 0: the servers of the tests
// running beside this one take theirs from that range, and one of them could otherwise take
// this port between this check and nginx's bind, and answer in its place.
int FreePort() {
  std::random_device device;
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = pick(device);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = LoopbackAddress(port);
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = LoopbackAddress(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The front server as tools/librarian/README.md shows it, minus TLS, in a folder of its own.
// cacheCalls: the calls are cached too, by their whole address, and revalidated when the
// server's max-age runs out.
std::string NginxConfig(const std::string& dir, int port, int first, int second,
                        bool cacheCalls = false) {
  return "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir +
         "nginx.pid;\nerror_log " + dir + "error.log;\nevents { worker_connections 64; }\n" +
         "http {\n"
         "  log_format upstream '$upstream_addr $upstream_cache_status';\n"
         "  access_log " +
         dir +
         "access.log upstream;\n"
         "  client_body_temp_path " +
         dir + "body;\n  proxy_temp_path " + dir +
         "proxy;\n"
         "  fastcgi_temp_path " +
         dir + "fastcgi;\n  uwsgi_temp_path " + dir +
         "uwsgi;\n"
         "  scgi_temp_path " +
         dir +
         "scgi;\n"
         "  proxy_cache_path " +
         dir +
         "cache keys_zone=library:1m max_size=64m inactive=10m;\n"
         "  client_header_timeout 5s;\n  client_body_timeout 5s;\n  send_timeout 10s;\n"
         "  upstream librarians {\n    server 127.0.0.1:" +
         std::to_string(first) + ";\n    server 127.0.0.1:" + std::to_string(second) +
         ";\n  }\n"
         "  server {\n    listen 127.0.0.1:" +
         std::to_string(port) +
         ";\n"
         "    location / {\n      proxy_pass http://librarians;\n"
         "      proxy_next_upstream error timeout;\n    }\n"
         "    location /products/Veltra/library/ {\n      proxy_pass http://librarians;\n"
         "      proxy_cache library;\n      proxy_cache_valid 200 1m;\n    }\n" +
         (cacheCalls ? "    location = /products/veltra/Veltra_Librarian.exe {\n"
                       "      proxy_pass http://librarians;\n      proxy_cache library;\n"
                       "      proxy_cache_key $request_uri;\n      proxy_cache_valid 200 1m;\n"
                       "      proxy_cache_revalidate on;\n    }\n"
                     : "") +
         "  }\n}\n";
}

class TNginx {
 public:
  TNginx(const std::string& dir, const std::string& config) {
    MakeFile(dir + "nginx.conf", config);
    pid_ = fork();
    if (pid_ == 0) {
      const std::string program = NginxProgram();
      const std::string conf = dir + "nginx.conf", error = dir + "error.log";
      execl(program.c_str(), program.c_str(), "-p", dir.c_str(), "-e", error.c_str(), "-c",
            conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TNginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

TEST(Nginx, TwoInstancesBehindItAnswerAlike) {
  if (NginxProgram().empty()) GTEST_SKIP() << "nginx is not installed";
  TTempDir root;
  TTempDir front;
  const std::string text1 = ReadWholeFile("/usr/share/common-licenses/GPL-3");
  ASSERT_FALSE(text1.empty());
  MakeFile(root / "English/Licences/GPL.txt", text1);
  MakeFile(root / "English/Licences/cover.gif", "GIF89a-cover");
  MakeFile(root / "update.run", "new program bytes");
  const int port = FreePort();
  ASSERT_NE(port, 0);
  const std::string front_url = "http://127.0.0.1:" + std::to_string(port) + "/";
  MakeFile(root / "librarian.ini", "update=update.run\npublic_url=" + front_url + "\n");
  TLibrarianServer first(LoadLibrarianConfig(root.path()));
  TLibrarianServer second(LoadLibrarianConfig(root.path()));
  ASSERT_TRUE(first.Start("127.0.0.1", 0));
  ASSERT_TRUE(second.Start("127.0.0.1", 0));
  TNginx nginx(front.path(), NginxConfig(front.path(), port, first.Port(), second.Port()));
  for (int i = 0; i < 100 && !Accepts(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Accepts(port)) << ReadWholeFile(front / "error.log");

  // The library update: list, fetch whole, then patch after the publisher's edit.
  TlxLibrarianClient client(front_url + "products/veltra/Veltra_Librarian.exe", nullptr, "quill");
  TStringArray libraries, files;
  ASSERT_TRUE(client.GetLanguageList(libraries)) << client.LastError;
  EXPECT_EQ(libraries, TStringArray{"name=English;age=0;code="});
  ASSERT_TRUE(client.FetchFileList("English", kLibraryFileMask, files));
  ASSERT_EQ(files.size(), 1u);
  std::string text;
  ASSERT_TRUE(client.FetchDocumentText("English", "Licences\\GPL.txt", text));
  EXPECT_EQ(text, text1);
  std::string text2 = text1;
  text2.insert(text2.size() / 2, "\nA paragraph added by the publisher.\n");
  MakeFile(root / "English/Licences/GPL.txt", text2);
  // Each instance is asked at least once: nginx takes turns.
  for (int i = 0; i < 4; ++i) {
    std::string answer;
    ASSERT_TRUE(client.RequestDiffSets("English",
                                       DiffSetItem("Licences\\GPL.txt", Crc32Register(text1)),
                                       kDiffSetMaxSize, answer));
    const TStringArray records = SplitDiffSetAnswer(answer);
    ASSERT_EQ(records.size(), 1u);
    std::string patched = text1;
    EXPECT_TRUE(ApplyDiffSet(patched, records[0])) << i;
    EXPECT_EQ(patched, text2) << i;
  }

  // The application update: its address names the front server, and comes through it.
  int32_t crc = 0;
  std::string url;
  ASSERT_TRUE(client.FetchAppUpdateData(crc, url));
  EXPECT_EQ(url, front_url + "products/veltra/update/update.run");
  TDownloadFileThread download(url);
  download.WaitFor();
  EXPECT_EQ(download.Data(), "new program bytes");
  EXPECT_EQ(crc, Crc32Register("new program bytes"));

  // Pictures are cached in front: once nginx has stored the first answer (which it may finish
  // a moment after the client has read it), a request does not reach an instance.
  for (int i = 0; i < 40 && ReadWholeFile(front / "access.log").find(" HIT") == std::string::npos;
       ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TDownloadFileThread picture(front_url + "products/Veltra/library/English/Licences/cover.gif");
    picture.WaitFor();
    EXPECT_EQ(picture.Data(), "GIF89a-cover");
  }
  const std::string log = ReadWholeFile(front / "access.log");
  EXPECT_NE(log.find("127.0.0.1:" + std::to_string(first.Port())), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1:" + std::to_string(second.Port())), std::string::npos) << log;
  EXPECT_NE(log.find(" HIT"), std::string::npos) << log;
}

// The server's own validators and max-age govern the front cache: a publisher's edit is
// seen once a list's few seconds are up, an unchanged list is revalidated with a 304, and
// with every instance stopped nothing stale is passed off as an answer.
TEST(Nginx, RevalidatesCallsAfterAPublishersEdit) {
  if (NginxProgram().empty()) GTEST_SKIP() << "nginx is not installed";
  TTempDir root;
  TTempDir front;
  MakeFile(root / "English/Book.txt", "The first text.\n");
  auto first = std::make_unique<TLibrarianProcess>(root.path(), "quill");
  auto second = std::make_unique<TLibrarianProcess>(root.path(), "quill");
  ASSERT_FALSE(first->url().empty());
  ASSERT_FALSE(second->url().empty());
  auto portOf = [](const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); };
  const int port = FreePort();
  ASSERT_NE(port, 0);
  TNginx nginx(front.path(),
               NginxConfig(front.path(), port, portOf(first->url()), portOf(second->url()), true));
  for (int i = 0; i < 100 && !Accepts(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Accepts(port)) << ReadWholeFile(front / "error.log");

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  TlxLibrarianClient client(url + "products/veltra/Veltra_Librarian.exe", nullptr, "quill");
  int requests = 0;
  auto list = [&] {
    TStringArray files;
    EXPECT_TRUE(client.FetchFileList("English", kLibraryFileMask, files)) << client.LastError;
    ++requests;
    return files;
  };
  // The cache status nginx logged for the request made last, the requests-th; nginx may
  // write its line a moment after the answer.
  auto lastStatus = [&] {
    std::string log;
    for (int i = 0; i < 100; ++i) {
      log = ReadWholeFile(front / "access.log");
      if (std::count(log.begin(), log.end(), '\n') >= requests) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::size_t end = log.find_last_not_of('\n');
    const std::size_t start = log.find_last_of(' ', end);
    return end == std::string::npos ? std::string() : log.substr(start + 1, end - start);
  };
  const TStringArray before = list();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(list(), before);
  EXPECT_EQ(lastStatus(), "HIT");

  MakeFile(root / "English/Book.txt", "The text as the publisher mended it.\n");
  // nginx counts the max-age of 5 in whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  const TStringArray after = list();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after, before) << "seen once the list's max-age is up";
  EXPECT_EQ(lastStatus(), "EXPIRED");
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  EXPECT_EQ(list(), after);
  EXPECT_EQ(lastStatus(), "REVALIDATED") << "an unchanged list costs the instance a 304";

  // ping is never kept, so with both instances stopped the front server cannot fake one.
  EXPECT_TRUE(client.Ping());
  first.reset();
  second.reset();
  EXPECT_FALSE(client.Ping());
}
