// Reading folders of 100, 1,000 and 10,000 mails through the IMAP client
// (one session: login, imap_examine, fetch_messages over every UID, which
// keeps the commands of several mails out at once, logout), beside three
// anchors over one TLS session each to the same Dovecot, all from
// bench/imap_fetch.py: Python's imaplib sending the client's own EXAMINE and
// UID FETCH commands, read from the server's rawlog, one at a time; imaplib
// sending one bulk "UID FETCH 1:* (BODY.PEEK[])"; and the client's commands
// sent again with no wait between them, which shows the server's own pace
// for those commands: about the least time any client sending them can
// take. Rounds alternate between the four. Starts Dovecot with
// scripts/test-env.sh (part "imap") and ends it.
//
// Beside each client figure, the CPU time of the client's own thread.
//
// Results checked: the client gets every mail with the same bodies in every
// round, the anchors the same answers and bytes; and, from the rawlog, every
// session of the client and of the same-command anchor sent the same
// commands and was sent the same literal bytes.
//
//   vurn_bench_imap_fetch [rounds]      (default 5; 2 for 10,000 mails)

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "integrations/mail/message_fetch.h"
#include "integrations/mail_protocol/mailbox.h"
#include "rounds.h"
#include "support/env_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace mail = vurn::integrations::mail;
namespace protocol = vurn::integrations::mail_protocol;
using vurn::bench::Case;
using vurn::bench::Outcome;

// One mail in this many is the one with a text part over 2 MiB; the others
// are the small fixtures in turn.
constexpr int kLargeEvery = 100;
const std::string kSource = VURN_SOURCE_DIR;

std::string var(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A shell command's standard output; empty when it failed.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? out : std::string();
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string doveadm(const std::string& arguments) { return "doveadm -c " + shell_quoted(var("IMAP_CONFIG")) + " " + arguments; }

// The mails into the folder in one `doveadm import` from a Maildir written
// here (one `doveadm save` per mail takes about a minute a thousand).
bool load_mails(const fs::path& work, const std::string& folder, int mails) {
  std::vector<fs::path> small;
  for (const auto& entry : fs::directory_iterator(kSource + "/tests/data/imap")) {
    if (entry.path().extension() == ".eml") small.push_back(entry.path());
  }
  std::sort(small.begin(), small.end());
  const fs::path large = kSource + "/tests/data/mail/large_text.eml";
  const fs::path import = work / ("import-" + folder);
  const fs::path cur = import / ("." + folder) / "cur";
  fs::create_directories(cur);
  fs::create_directories(cur.parent_path() / "new");
  fs::create_directories(cur.parent_path() / "tmp");
  for (int i = 1; i <= mails; ++i) {
    const fs::path& from = i % kLargeEvery == 0 ? large : small[static_cast<std::size_t>(i) % small.size()];
    // Dovecot gives the new mails their UIDs in the order of these times.
    fs::copy_file(from, cur / (std::to_string(1700000000 + i) + ".M" + std::to_string(i) + "P1.bench:2,"));
  }
  // As root the mail is read by the mail user of the test environment.
  const std::string mail_dir = fs::path(var("IMAP_CONFIG")).parent_path() / "mail";
  const bool done = run("chown -R --reference=" + shell_quoted(mail_dir) + " " + shell_quoted(import)) &&
                    run(doveadm("mailbox create -u alice " + shell_quoted(folder))) &&
                    run(doveadm("import -u alice " + shell_quoted("maildir:" + import.string() + ":INDEX=MEMORY") +
                                " '' all"));
  std::error_code ignored;
  fs::remove_all(import, ignored);
  return done;
}

// What the client read in one session.
struct ClientTally {
  long mails = 0;
  long body_bytes = 0;
  long header_bytes = 0;  // subject, from and date
  long no_readable_body = 0;
  friend bool operator==(const ClientTally&, const ClientTally&) = default;
};

Outcome client_session(const vurn::domain::model::MailConfig& config, const std::string& password, int mails,
                       ClientTally& tally) {
  tally = {};
  auto session = protocol::open_imap_session(config, nullptr, password);
  if (!session) return {0, "login: " + session.error().message()};
  auto status = protocol::imap_examine(*session, config.mailbox);
  if (!status) return {0, "examine: " + status.error().message()};
  if (status->exists != static_cast<std::uint32_t>(mails) || !status->uid_next) {
    return {0, "the folder holds " + std::to_string(status->exists) + " mails"};
  }
  std::vector<std::uint32_t> uids;
  for (std::uint32_t uid = 1; uid < *status->uid_next; ++uid) uids.push_back(uid);
  std::string error;
  std::uint32_t expected = 1;
  mail::fetch_messages(*session, uids, [&](std::uint32_t uid, auto message) {
    if (uid != expected++) error = "UID " + std::to_string(uid) + " out of order";
    else if (!message) error = "UID " + std::to_string(uid) + ": " + message.error().text;
    else if (!*message) error = "no mail with UID " + std::to_string(uid);
    if (!error.empty()) return false;
    const auto& m = **message;
    ++tally.mails;
    tally.body_bytes += static_cast<long>(m.body.size());
    tally.header_bytes += static_cast<long>(m.subject.size() + m.from.size() + m.date.size());
    if (m.body == vurn::domain::model::kNoReadableBody || m.body == vurn::domain::model::kUndecodableBody) {
      ++tally.no_readable_body;
    }
    return true;
  });
  if (!error.empty()) return {0, error};
  protocol::imap_logout(*session, true);
  if (tally.mails != mails) return {0, std::to_string(tally.mails) + " mails read"};
  return {tally.mails, {}};
}

// bench/imap_fetch.py serving one session per "run" line.
class Anchor {
 public:
  bool start(const std::string& rawlog_in) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    posix_spawn_file_actions_addclose(&actions, to[1]);
    posix_spawn_file_actions_addclose(&actions, from[0]);
    std::vector<std::string> argv = {"python3", kSource + "/bench/imap_fetch.py", "serve", var("IMAP_PORT"), "alice",
                                     rawlog_in};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const bool spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    in_ = ::fdopen(to[1], "w");
    out_ = ::fdopen(from[0], "r");
    return spawned && in_ != nullptr && out_ != nullptr;
  }

  // One session ("run", "bulk" or "pipe"): "ok MAILS FETCHES LITERAL_BYTES SECONDS", or empty.
  std::string session(const char* kind) {
    std::fputs(kind, in_);
    std::fputs("\n", in_);
    std::fflush(in_);
    char line[256];
    return std::fgets(line, sizeof line, out_) == nullptr ? std::string() : std::string(line);
  }

  ~Anchor() {
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

struct AnchorTally {
  long mails = 0, fetches = 0, literal_bytes = 0;
  friend bool operator==(const AnchorTally&, const AnchorTally&) = default;
};

Outcome anchor_session(Anchor& anchor, const char* kind, int mails, AnchorTally& tally) {
  std::istringstream answer(anchor.session(kind));
  std::string ok;
  double seconds = 0;
  tally = {};
  if (!(answer >> ok >> tally.mails >> tally.fetches >> tally.literal_bytes >> seconds) || ok != "ok") {
    return {0, "the imaplib script failed"};
  }
  if (tally.mails != mails) return {0, "imaplib read " + std::to_string(tally.mails) + " mails"};
  return {tally.mails, {}};
}

// The sessions of the rawlog: "FILE COMMANDS DIGEST LITERAL_BYTES" each.
struct Session {
  std::string file, digest;
  long commands = 0, literal_bytes = 0;
};

std::vector<Session> rawlog_sessions(const std::string& dir) {
  std::istringstream lines(output_of("python3 " + shell_quoted(kSource + "/bench/imap_fetch.py") + " sessions " + shell_quoted(dir)));
  std::vector<Session> out;
  for (Session s; lines >> s.file >> s.commands >> s.digest >> s.literal_bytes;) out.push_back(s);
  return out;
}

// Dovecot and the work folder go however the program ends (a failed check
// in a round ends it with std::exit).
std::string cleanup_script, cleanup_env, cleanup_work;
void clean_up() {
  if (cleanup_work.empty()) return;
  run("bash " + shell_quoted(cleanup_script) + " stop " + shell_quoted(cleanup_env));
  std::error_code ignored;
  fs::remove_all(cleanup_work, ignored);
  cleanup_work.clear();
}

struct Figures {
  int mails = 0;
  double client = 0, same = 0, bulk = 0, pipe = 0;  // median seconds a session
  double client_cpu = 0;                  // median CPU seconds of the client's thread a session
};

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int bench(const fs::path& work, int mails, int rounds, Figures& figures) {
  const std::string folder = "Bench" + std::to_string(mails);
  if (!load_mails(work, folder, mails)) {
    std::fprintf(stderr, "imap_fetch: the mails could not be loaded\n");
    return 1;
  }
  vurn::domain::model::MailConfig config;
  config.id = "bench";
  config.host = "localhost";
  config.port = static_cast<std::uint16_t>(std::stoi(var("IMAP_PORT")));
  config.username = "alice";
  config.mailbox = folder;
  const std::string password = var("IMAP_PASSWORD");
  const std::string rawlog = var("IMAP_RAWLOG_DIR") + "/alice";

  // A session of each outside the rounds: the client's gives the commands
  // the anchor sends, and each gives the results every round must repeat.
  for (const auto& entry : fs::directory_iterator(rawlog)) fs::remove(entry.path());
  ClientTally client_first;
  if (auto first = client_session(config, password, mails, client_first); !first.error.empty()) {
    std::fprintf(stderr, "imap_fetch: client: %s\n", first.error.c_str());
    return 1;
  }
  auto logged = rawlog_sessions(rawlog);
  if (logged.size() != 1) {
    std::fprintf(stderr, "imap_fetch: the rawlog holds %zu sessions, not the client's one\n", logged.size());
    return 1;
  }
  Anchor anchor;
  AnchorTally anchor_first, bulk_first, pipe_first;
  if (!anchor.start(rawlog + "/" + logged[0].file)) return 1;
  for (auto [kind, tally] :
       {std::pair{"run", &anchor_first}, std::pair{"bulk", &bulk_first}, std::pair{"pipe", &pipe_first}}) {
    if (auto first = anchor_session(anchor, kind, mails, *tally); !first.error.empty()) {
      std::fprintf(stderr, "imap_fetch: %s\n", first.error.c_str());
      return 1;
    }
  }

  const std::string n = std::to_string(mails);
  std::vector<Case> cases;
  std::vector<double> client_cpu;
  cases.push_back({"client, " + n + " mails", [&] {
                     ClientTally tally;
                     const double cpu_before = thread_cpu_seconds();
                     Outcome outcome = client_session(config, password, mails, tally);
                     client_cpu.push_back(thread_cpu_seconds() - cpu_before);
                     if (outcome.error.empty() && tally != client_first) outcome = {0, "the client read other bodies"};
                     return outcome;
                   }});
  cases.push_back({"imaplib same commands, " + n + " mails", [&] {
                     AnchorTally tally;
                     Outcome outcome = anchor_session(anchor, "run", mails, tally);
                     if (outcome.error.empty() && tally != anchor_first) outcome = {0, "imaplib read other answers"};
                     return outcome;
                   }});
  cases.push_back({"imaplib one bulk UID FETCH, " + n + " mails", [&] {
                     AnchorTally tally;
                     Outcome outcome = anchor_session(anchor, "bulk", mails, tally);
                     if (outcome.error.empty() && tally != bulk_first) outcome = {0, "the bulk fetch read other answers"};
                     return outcome;
                   }});
  cases.push_back({"client's commands sent at once, " + n + " mails", [&] {
                     AnchorTally tally;
                     Outcome outcome = anchor_session(anchor, "pipe", mails, tally);
                     if (outcome.error.empty() && tally != pipe_first)
                       outcome = {0, "the commands at once read other answers"};
                     return outcome;
                   }});
  if (pipe_first != anchor_first) {
    std::fprintf(stderr, "imap_fetch: the commands sent at once got other answers than one at a time\n");
    return 1;
  }
  vurn::bench::run_rounds(cases, rounds);

  // Every session of the client and of the same-command anchors: the same
  // commands, the same bytes; every bulk session the same bytes.
  logged = rawlog_sessions(rawlog);
  if (logged.size() != static_cast<std::size_t>(4 + 4 * rounds)) {
    std::fprintf(stderr, "imap_fetch: the rawlog holds %zu sessions, not %d\n", logged.size(), 4 + 4 * rounds);
    return 1;
  }
  int bulk = 0;
  for (const auto& s : logged) {
    if (s.commands == 2) {
      ++bulk;
      if (s.literal_bytes != bulk_first.literal_bytes) {
        std::fprintf(stderr, "imap_fetch: bulk session %s got other bytes\n", s.file.c_str());
        return 1;
      }
    } else if (s.digest != logged[0].digest || s.commands != logged[0].commands ||
               s.literal_bytes != anchor_first.literal_bytes) {
      std::fprintf(stderr, "imap_fetch: session %s sent other commands or got other bytes\n", s.file.c_str());
      return 1;
    }
  }
  if (bulk != 1 + rounds || logged[0].commands != anchor_first.fetches + 1) {
    std::fprintf(stderr, "imap_fetch: %d bulk sessions; imaplib sent %ld fetches of %ld commands\n", bulk,
                 anchor_first.fetches, logged[0].commands);
    return 1;
  }
  std::printf(
      "  checked: %zu sessions; the client's and its two anchors' sent the same %ld commands (EXAMINE and "
      "UID FETCH) and got %ld literal bytes, the bulk ones %ld;\n",
      logged.size(), logged[0].commands, anchor_first.literal_bytes, bulk_first.literal_bytes);
  std::printf("  the client read %ld mails, %ld body bytes, %ld without a readable body, every round\n",
              client_first.mails, client_first.body_bytes, client_first.no_readable_body);
  std::ranges::sort(client_cpu);
  figures = {mails,
             mails / cases[0].median(),
             mails / cases[1].median(),
             mails / cases[2].median(),
             mails / cases[3].median(),
             client_cpu[client_cpu.size() / 2]};
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char dir_template[] = "/tmp/vurn-bench-imap-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const fs::path work = dir_template;
  // As root, Dovecot's mail user must pass through to the test environment.
  ::chmod(dir_template, 0711);
  const std::string script = kSource + "/scripts/test-env.sh";
  const std::string env_dir = (work / "run").string();
  cleanup_script = script;
  cleanup_env = env_dir;
  cleanup_work = work.string();
  std::atexit(clean_up);
  int rc = 1;
  if (run("bash " + shell_quoted(script) + " start " + shell_quoted(env_dir) + " imap")) {
    for (const auto& [name, value] : vurn::testing::read_env_file(env_dir + "/env")) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::setenv("SSL_CERT_FILE", var("IMAP_CA_FILE").c_str(), 1);
    const std::string load_before = output_of("cut -d' ' -f1-3 /proc/loadavg");
    std::vector<Figures> all;
    rc = 0;
    for (int mails : {100, 1'000, 10'000}) {
      Figures f;
      rc = bench(work, mails, mails == 10'000 ? std::min(rounds, 2) : rounds, f);
      if (rc != 0) break;
      all.push_back(f);
    }
    const std::string load_after = output_of("cut -d' ' -f1-3 /proc/loadavg");
    if (rc == 0) {
      std::printf("imap_fetch: one TLS session each (1 in %d mails with a text part over 2 MiB), median seconds\n",
                  kLargeEvery);
      std::printf("  %-8s %10s %10s %10s %10s %16s %15s %12s %14s %12s\n", "mails", "client", "imaplib", "bulk",
                  "at once", "client/imaplib", "at once/imaplib", "client/bulk", "client ms/mail", "client CPU");
      for (const auto& f : all) {
        std::printf("  %-8d %10.3f %10.3f %10.3f %10.3f %16.2f %15.2f %12.2f %14.3f %12.3f\n", f.mails, f.client,
                    f.same, f.bulk, f.pipe, f.client / f.same, f.pipe / f.same, f.client / f.bulk,
                    1000 * f.client / f.mails, f.client_cpu);
      }
      const double growth = (all[2].client / all[2].mails) / (all[1].client / all[1].mails);
      bool half = true;
      for (const auto& f : all) half = half && f.client <= 0.5 * f.same;
      std::printf("  goal client <= 0.5x imaplib at every size: %s; cost linear (ms a mail at 10,000 / at 1,000 = "
                  "%.2f): %s\n",
                  half ? "met" : "NOT MET", growth, growth <= 1.5 ? "met" : "NOT MET");
      std::printf("  load average before / after: %s / %s on %ld cores (a shared machine)\n",
                  load_before.substr(0, load_before.find('\n')).c_str(),
                  load_after.substr(0, load_after.find('\n')).c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
    }
  }
  clean_up();
  return rc;
}
