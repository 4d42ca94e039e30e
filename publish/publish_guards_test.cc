#include "publish_guards.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "index_files.h"
#include "text.h"
#include "signature.h"
#include "temp_dir.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

std::string keys_dir() { return KORVANTH_TEST_KEYS; }

TEST(FindMeantFolder, TakesNamesOneSlipFromACategoryFolderForIt) {
  const std::pair<std::string, std::string> examples[] = {
      {"Song", "Songs"},         {"songs", "Songs"},       {"SONGS", "Songs"},
      {"Sogns", "Songs"},        {"Sonsg", "Songs"},       {"Songz", "Songs"},
      {"CDTitle", "CDTitles"},   {"cdtitles", "CDTitles"}, {"CDTitless", "CDTitles"},
      {"Course", "Courses"},     {"Cuorses", "Courses"},   {"Themse", "Themes"},
      {"Theme", "Themes"},       {"program", "Program"},   {"Programs", "Program"},
      {"song", "Songs"},  // case and a letter at once
      // The folders themselves, and names further off: other files as ever.
      {"Songs", ""}, {"Courses", ""}, {"CDTitles", ""}, {"Themes", ""}, {"Program", ""},
      {"Son", ""}, {"Sngos", ""}, {"Data", ""}, {"Updater", ""}, {"Extras", ""}, {"", ""},
  };
  for (const auto& [name, meant] : examples) EXPECT_EQ(find_meant_folder(name), meant) << name;

  EXPECT_EQ(check_top_folders("/s", {"Data", "Song", "Song/Pack", "Songs", "Songs/Songz"}),
            std::vector<std::string>{
                "/s/Song: is this meant to be \"Songs\"? Only \"Songs\" is read by its category; "
                "the files of \"Song\" would go out as other files, which no later version can "
                "take back from players. Rename the folder to \"Songs\""});
}

// A tree whose version 1.01 is signed with the operator's key, for each case afresh.
class PublishGuardsTest : public testing::Test {
 protected:
  void SetUp() override {
    staged_ = 0;
    dir_ = make_temp_dir();
    root_ = dir_ + "/tree";
    ASSERT_EQ(run_tool({"init", root_}).status, 0);
    tool_run first = run_tool({"add", root_, stage(kFirst), "--sign", key("operator")});
    ASSERT_EQ(first.status, 0) << first.err;
  }
  void TearDown() override { remove_tree(dir_); }

  // A fresh staging folder holding `files`, each with the content given.
  std::string stage(std::vector<std::pair<std::string, std::string>> files) {
    std::string staging = dir_ + "/staging " + std::to_string(++staged_);
    fs::create_directories(staging);
    for (const auto& [path, content] : files) write_file(staging + "/" + path, content);
    return staging;
  }
  static std::string key(std::string name) { return keys_dir() + "/" + name + ".key"; }

  // Everything under the root, names and contents, to see that nothing changed.
  std::string read_tree() { return ::read_tree(root_); }

  const std::vector<std::pair<std::string, std::string>> kFirst = {
      {"Songs/Pack One/Lost/Lost.mp3", "lost audio"}, {"CDTitles/Logo.png", "logo"}};
  std::string dir_, root_;
  int staged_ = 0;
};

TEST_F(PublishGuardsTest, EachGuardRefusesWritingNothingAndItsOverrideLetsThrough) {
  const std::pair<std::string, std::string> kNew = {"CDTitles/New.png", "new"};
  // Each case has a tree of its own, in a folder of its own: DIR.
  const std::string signature = "DIR/tree/game_data/1.01/1.01_index.txt.minisig";
  struct example {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> options;  // after ROOT STAGING
    std::string refusal;               // the message's start, after "nothing was published:\n"
    std::vector<std::string> override_options;  // empty: there is none
    std::string prepare;               // what to do to the tree first
    bool signs_first = false;          // refused once signed: what it would publish is printed
  };
  const example examples[] = {
      {"the same staging folder again", kFirst, {"--sign", key("operator")},
       "DIR/staging 2: nothing new: version 1.01 already installs every file in it (2 files) as it "
       "is; was it published before?",
       {}, ""},
      {"again, on a tree without snapshots", kFirst, {"--sign", key("operator")},
       "DIR/staging 2: nothing new: version 1.01 already installs every file in it (2 files)", {},
       "no snapshots"},
      {"no --sign on a signed tree", {kNew}, {},
       signature + ": the versions of this tree are signed, and every player whose updater has "
       "the public key built in stops at a version that is not; sign it with --sign SECRET_KEY, "
       "or give --unsigned if no player's updater checks signatures",
       {"--unsigned"}, ""},
      {"another key", {kNew}, {"--sign", key("stranger")},
       key("stranger") + ": signs with key BEA4D488B9052370, but version 1.01 (" + signature +
           ") is signed with key 8CC8BAF325555E08. Players' updaters accept only the key built "
           "into them, so a change of key needs a new updater for every player first, shipped "
           "in a version signed with the old key (see \"Changing the signing key\" in "
           "README.md); once it is out, give --new-key",
       {"--new-key"}, "", true},
      {"Song for Songs", {{"Song/Pack One/Lost/Lost.mp3", "lost audio 2"}},
       {"--sign", key("operator")},
       "DIR/staging 2/Song: is this meant to be \"Songs\"? Only \"Songs\" is read by its "
       "category; the files of \"Song\" would go out as other files, which no later version can "
       "take back from players. Rename the folder to \"Songs\"",
       {}, ""},
      {"songs for Songs", {{"songs/P/A/A.mp3", "a"}}, {"--sign", key("operator")},
       "DIR/staging 2/songs: is this meant to be \"Songs\"?", {}, ""},
      {"CDTitle for CDTitles", {kNew, {"CDTitle/B.png", "b"}}, {"--sign", key("operator")},
       "DIR/staging 2/CDTitle: is this meant to be \"CDTitles\"?", {}, ""},
      {"Course for Courses", {{"Course/oni/Hard.crs", "c"}}, {"--sign", key("operator")},
       "DIR/staging 2/Course: is this meant to be \"Courses\"?", {}, ""},
      {"Themse for Themes", {{"Themse/Velmoor/metrics.ini", "m"}}, {"--sign", key("operator")},
       "DIR/staging 2/Themse: is this meant to be \"Themes\"?", {}, ""},
      // In a build every top folder counts, changed files or not.
      {"Song in a build", {kNew, {"Song/P/A/A.mp3", "a"}},
       {"--since", "DIR/old build", "--sign", key("operator")},
       "DIR/staging 2/Song: is this meant to be \"Songs\"?", {}, "old build"},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.name);
    TearDown();
    SetUp();
    if (e.prepare == "old build") write_file(dir_ + "/old build/Song/P/A/A.mp3", "a");
    if (e.prepare == "no snapshots")
      for (std::string file : {"1.01_snapshot.txt", "1.01_snapshot.txt.minisig"})
        fs::remove(root_ + "/game_data/1.01/" + file);
    std::string before = read_tree();
    std::vector<std::string> args = {"add", root_, stage(e.files)};
    for (const std::string& option : e.options) args.push_back(replace(option, "DIR", dir_));
    tool_run refused = run_tool(args);
    EXPECT_EQ(refused.status, 1);
    // Before the guards pass, not even what it would publish is printed.
    EXPECT_EQ(refused.out.rfind("publishing version 1.02 from ", 0) == 0, e.signs_first)
        << refused.out;
    std::string heading = "nothing was published:\n";
    EXPECT_EQ(refused.err.substr(0, heading.size()), heading) << refused.err;
    std::string refusal = replace(e.refusal, "DIR", dir_);
    EXPECT_EQ(refused.err.substr(heading.size(), refusal.size()), refusal) << refused.err;
    EXPECT_EQ(read_tree(), before);
    if (e.override_options.empty()) continue;

    args.insert(args.end(), e.override_options.begin(), e.override_options.end());
    tool_run accepted = run_tool(args);
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(read_file(root_ + "/game_data/actual_version.txt"), "1.02");
    EXPECT_EQ(read_file(root_ + "/game_data/1.02/CDTitles/New.png"), "new");
  }
}

// The key guard compares the key the new signature names, and refuses only
// after signing, so the scratch folder must go as well; the new key's
// version then passes for that key's updaters.
TEST_F(PublishGuardsTest, ANewKeySignsOnlyWhenTheOperatorSaysSo) {
  std::string staging = stage({{"CDTitles/New.png", "new"}});
  std::string before = read_tree();
  tool_run refused = run_tool({"add", root_, staging, "--sign", key("stranger")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(read_tree(), before);

  tool_run accepted = run_tool({"add", root_, staging, "--sign", key("stranger"), "--new-key"});
  ASSERT_EQ(accepted.status, 0) << accepted.err;
  std::string v = root_ + "/game_data/1.02/1.02_index.txt";
  public_key stranger = parse_public_key(read_file(keys_dir() + "/stranger.pub"));
  EXPECT_EQ(verify_signature(read_file(v), read_file(v + ".minisig"), stranger), "");

  // From now on the tree's key is the new one: the old one needs the override.
  staging = stage({{"CDTitles/Newer.png", "newer"}});
  tool_run old_key = run_tool({"add", root_, staging, "--sign", key("operator")});
  EXPECT_EQ(old_key.status, 1);
  EXPECT_NE(old_key.err.find("signs with key 8CC8BAF325555E08, but version 1.02"),
            std::string::npos)
      << old_key.err;
  tool_run same_key = run_tool({"add", root_, staging, "--sign", key("stranger")});
  EXPECT_EQ(same_key.status, 0) << same_key.err;
}

// Only the latest version counts: a tree signed once but published unsigned
// since is an unsigned tree, and an unsigned one may start signing.
TEST_F(PublishGuardsTest, FollowsTheLatestVersionsSigning) {
  ASSERT_EQ(run_tool({"add", root_, stage({{"CDTitles/A.png", "a"}}), "--unsigned"}).status, 0);
  tool_run unsigned_again = run_tool({"add", root_, stage({{"CDTitles/B.png", "b"}})});
  EXPECT_EQ(unsigned_again.status, 0) << unsigned_again.err;
  tool_run other_key =
      run_tool({"add", root_, stage({{"CDTitles/C.png", "c"}}), "--sign", key("stranger")});
  EXPECT_EQ(other_key.status, 0) << other_key.err;

  tree_signing tree = read_tree_signing(root_, 104);
  EXPECT_TRUE(tree.is_signed);
  EXPECT_EQ(tree.hundredths, 104);
  EXPECT_EQ(format_key_id(tree.key_id), "BEA4D488B9052370");
  // A version folder above the current one is a leftover, not the latest version.
  EXPECT_EQ(read_tree_signing(root_, 103).is_signed, false);
  EXPECT_EQ(read_tree_signing(root_, 103).hundredths, 103);
}

// A staging folder that repeats published files but changes or moves one is
// new, whatever its size.
TEST_F(PublishGuardsTest, PublishesAFolderWithOneFileNewOrChanged) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> folders = {
      {{"Songs/Pack One/Lost/Lost.mp3", "lost audio"}, {"CDTitles/Logo.png", "LOGO"}},
      {{"Songs/Pack One/Lost/Lost.mp3", "lost audio"}, {"CDTitles/Logo.png", "logo 2"}},
      {{"Songs/Pack Two/Lost/Lost.mp3", "lost audio"}},
      {{"Songs/Pack Two/Lost/Lost.mp3", "lost audio"}, {"Extras/Lost.mp3", "lost audio"}},
  };
  long long version = 101;
  for (const auto& files : folders) {
    tool_run add = run_tool({"add", root_, stage(files), "--sign", key("operator")});
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(read_file(root_ + "/game_data/actual_version.txt"), format_version(++version));
  }
}

}  // namespace
