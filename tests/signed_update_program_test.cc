// The built updater with the operator's public key built in, against
// versions whose index the operator signed: it installs only what the key
// vouches for, and the index lets a rerun fetch only what is missing and
// resume a large file where a killed run left it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "apache_server.h"
#include "content_hash.h"
#include "program_harness.h"
#include "temp_dir.h"
#include "version_index.h"

namespace {

// A version 1.01 with an index signed by the operator's key, for an updater
// that is built with that key.
struct SignedUpdateTest : ProgramTest {
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    publish_version();
  }

  // The version as the operator publishes it, before it is indexed.
  void publish_version() {
    publish("actual_version.txt", "1.01");
    publish("1.01/1.01_songs.txt", "Song A\nPack\n");
    publish("1.01/Songs/Song A/Song A.mp3", binary_bytes(8));
    publish("1.01/Songs/Song A/Song A.kv", "chart");
    publish("1.01/1.01_cdtitles.txt", "Label\n");
    publish("1.01/CDTitles/Label.png", binary_bytes(1));
  }

  std::string version_folder(std::string folder) { return dir + "/www/game_data/" + folder; }

  // Writes the index of the version folder `folder` for version `hundredths`.
  void write_index(std::string folder, long long hundredths) {
    std::vector<index_entry> entries;
    std::string root = version_folder(folder);
    std::string listing = list_files(root);
    for (size_t start = 0; start < listing.size();) {
      size_t end = listing.find('\n', start);
      std::string path = listing.substr(start, end - start);
      start = end + 1;
      if (path.find("_index.txt") != std::string::npos) continue;
      std::string content = read_file(root + "/" + path);
      entries.push_back({compute_sha256(content).value, static_cast<long long>(content.size()), path});
    }
    write_file(root + "/" + folder + "_index.txt", format_version_index(hundredths, entries));
  }

  // Signs the index of `folder` with tests/keys/NAME.key; `legacy`: the older
  // form that signs the index itself rather than its hash.
  void sign_index(std::string folder, std::string name = "operator", bool legacy = false) {
    std::string index = version_folder(folder) + "/" + folder + "_index.txt";
    std::string command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
                          quote(std::string(KORVANTH_TEST_KEYS) + "/" + name + ".key") + " -m " +
                          quote(index) + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
  }

  void expect_nothing_of_the_version() {
    EXPECT_EQ("Data/data_version.bin\nUpdater/korvanth-updater.exe\nUpdater/readme.txt\n",
              list_files(dir + "/install"));
    EXPECT_EQ("1.00", read_file(dir + kRecord));
  }

  void expect_installed() {
    EXPECT_EQ(binary_bytes(8), read_file(dir + "/install/Songs/Pack/Song A/Song A.mp3"));
    EXPECT_EQ(binary_bytes(1), read_file(dir + "/install/CDTitles/Label.png"));
    EXPECT_EQ("1.01", read_file(dir + kRecord));
  }
};

TEST_P(SignedUpdateTest, InstallsOnlyWhatTheOperatorsKeyVouchesFor) {
  struct tamper {
    std::string name;
    std::function<void(SignedUpdateTest*)> apply;
    std::string says;  // a part of the error
  };
  const std::vector<tamper> tampers = {
      {"a manifest changed after signing",
       [](SignedUpdateTest* t) { t->publish("1.01/1.01_songs.txt", "Song B\nPack\n"); },
       "does not match the version's index"},
      {"the index changed after signing",
       [](SignedUpdateTest* t) {
         std::string index = t->version_folder("1.01") + "/1.01_index.txt";
         write_file(index, read_file(index) + std::string(64, '0') + " 5 extra.txt\n");
       },
       "the signature does not match"},
      {"another version's signed index in its place",
       [](SignedUpdateTest* t) {
         write_file(t->version_folder("1.01") + "/1.01_index.txt", "version 1.02\n");
         t->sign_index("1.01");
       },
       "is the index of update 1.02"},
      {"signed by another key",
       [](SignedUpdateTest* t) { t->sign_index("1.01", "stranger"); },
       "signed by another key"},
      {"no signature",
       [](SignedUpdateTest* t) { remove_tree(t->version_folder("1.01") + "/1.01_index.txt.minisig"); },
       "is not signed"},
      {"an unsigned tree",
       [](SignedUpdateTest* t) {
         remove_tree(t->version_folder("1.01") + "/1.01_index.txt.minisig");
         remove_tree(t->version_folder("1.01") + "/1.01_index.txt");
       },
       "has no index"},
  };
  serve();
  for (const tamper& row : tampers) {
    SCOPED_TRACE(row.name);
    publish_version();
    write_index("1.01", 101);
    sign_index("1.01");
    row.apply(this);
    program_run run = run_updater();
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find("update 1.01 could not be completed")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(row.says)) << run.err;
    EXPECT_EQ(std::string::npos, run.out.find("NOW UP TO DATE"));
    expect_nothing_of_the_version();
  }
  // The same tree as the operator signed it, then in the older signature form.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "signature");
    publish_version();
    write_index("1.01", 101);
    sign_index("1.01", "operator", legacy);
    write_file(dir + kRecord, "1.00");
    program_run run = run_updater();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    expect_installed();
  }
}

TEST_P(SignedUpdateTest, AFileChangedAfterSigningIsNotInstalled) {
  write_index("1.01", 101);
  sign_index("1.01");
  publish("1.01/CDTitles/Label.png", "not what was signed");
  serve();
  program_run run = run_updater();
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("CDTitles/Label.png")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("does not match the version's index")) << run.err;
  EXPECT_FALSE(path_exists(dir + "/install/CDTitles/Label.png"));
  EXPECT_EQ("1.00", read_file(dir + kRecord));
}

// With an index, a rerun fetches only what is missing or damaged, and files
// the index does not list are never asked for.
TEST_P(SignedUpdateTest, ARerunFetchesOnlyWhatIsMissing) {
  publish("1.01/1.01_ejecutable.txt", "1");
  publish("1.01/Korvanth.exe", "the new game");
  write_index("1.01", 101);
  sign_index("1.01");
  serve("Redirect 503 /game_data/1.01/Korvanth.exe\n");
  program_run first = run_updater();
  ASSERT_EQ(1, first.status);
  EXPECT_EQ("chart", read_file(dir + "/install/Songs/Pack/Song A/Song A.kv"));
  write_file(dir + "/install/Songs/Pack/Song A/Song A.kv", "damaged");
  std::string first_log = read_file(server.dir + "/access.log");
  EXPECT_EQ(std::string::npos, first_log.find("Song%20A.png")) << "a file the index does not list";

  serve();
  program_run second = run_updater();
  EXPECT_EQ(0, second.status) << second.err;
  expect_installed();
  EXPECT_EQ("chart", read_file(dir + "/install/Songs/Pack/Song A/Song A.kv"));
  std::string log = read_file(server.dir + "/access.log");
  EXPECT_EQ(std::string::npos, log.find("Song%20A.mp3")) << log;
  EXPECT_EQ(std::string::npos, log.find("Label.png")) << log;
  EXPECT_NE(std::string::npos, log.find("Song%20A.kv")) << log;
  EXPECT_NE(std::string::npos, log.find("Korvanth.exe")) << log;
  // Files that were already in place still count as added.
  EXPECT_NE(std::string::npos, second.out.find("New songs added:\n\nSong A\n")) << second.out;
}

// A large file whose download a killed run cut off is resumed by the next
// run: only the rest is asked for, and the whole file must match the index.
TEST_P(SignedUpdateTest, AKilledDownloadResumes) {
  const std::string big = binary_bytes(4 * 1024);  // 1 MiB
  publish("1.01/1.01_songs.txt", "Song A\nPack\nBig\nPack\n");
  publish("1.01/Songs/Big/Big.mp3", big);
  write_index("1.01", 101);
  sign_index("1.01");
  serve_slowly("1.01/Songs/Big/Big.mp3");
  const std::string song_folder = dir + "/install/Songs/Pack/Big";
  const std::string partial = song_folder + "/.Big.mp3.resume-" + compute_sha256(big).value.substr(0, 12);
  auto partial_size = [&] { return path_exists(partial) ? read_file(partial).size() : 0; };
  ASSERT_TRUE(start_updater_in_background());
  bool far = wait_until([&] { return partial_size() >= 128 * 1024; });
  ASSERT_EQ("", kill_updater());
  ASSERT_TRUE(far) << "the download never got far";
  size_t held = partial_size();
  ASSERT_GE(held, 128u * 1024);
  ASSERT_EQ(big.substr(0, held), read_file(partial));
  EXPECT_EQ("1.00", read_file(dir + kRecord));

  serve();
  program_run rerun = run_updater();
  EXPECT_EQ(0, rerun.status) << rerun.err;
  EXPECT_EQ("", rerun.err);
  EXPECT_EQ("Big.mp3\n", list_files(song_folder));
  EXPECT_TRUE(read_file(song_folder + "/Big.mp3") == big);
  std::string log = read_file(server.dir + "/access.log");
  EXPECT_NE(std::string::npos,
            log.find("/Songs/Big/Big.mp3 HTTP/1.1\" 206 " + std::to_string(big.size() - held) +
                     " \"bytes=" + std::to_string(held) + "-\"")) << log;
  EXPECT_EQ("1.01", read_file(dir + kRecord));
}

INSTANTIATE_TEST_SUITE_P(Builds, SignedUpdateTest, testing::Values(kSignedBuild, kWindowsSignedBuild),
                         name_build);

}  // namespace
