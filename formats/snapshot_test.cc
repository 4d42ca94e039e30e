/*
 * Tests the snapshot format from several sides. They check the names derived from a version
 * number, that formatting and parsing round-trip, and the error parse_snapshot gives for each kind
 * of malformed text. They also check the mapping between local and installation paths, and how
 * list_version_writes and advance_snapshot turn a version's manifests and index into a snapshot.
 * Two small helpers build manifests and indexes, so each test states its inputs directly.
 */
#include "snapshot.h"

#include <gtest/gtest.h>

namespace {

// Two distinct 64-digit lower-case hex strings, enough to pass the hash check; only their
// difference matters.
const std::string kHashA(64, 'a');
const std::string kHashB = std::string(63, '0') + "f";

// Pairs a body with the category description for `id`, the shape list_version_writes takes.
version_manifest manifest_of(category_id id, std::string body) {
  return {describe_category(id), body};
}

// Keys each entry by its own path, as version_index expects; a repeated path would keep the last
// entry.
version_index index_of(std::vector<index_entry> entries) {
  version_index index;
  for (const index_entry& entry : entries) index.entries[entry.path] = entry;
  return index;
}

// The folder and the file prefix use the short form of the version: 110 gives "1.1", while 102
// keeps "1.02".
TEST(SnapshotTest, NamesFollowTheVersionFolder) {
  EXPECT_EQ(get_snapshot_path(102), "1.02/1.02_snapshot.txt");
  EXPECT_EQ(get_snapshot_signature_path(110), "1.1/1.1_snapshot.txt.minisig");
}

TEST(SnapshotTest, WhatIsFormattedReadsBack) {
  version_snapshot snapshot;
  snapshot.hundredths = 130;
  snapshot.entries["Songs/Pack 1/Song A/Song A.mp3"] = {
      kHashA, 1234567890123, 110, "Songs/Song A/Song A.mp3", "Songs/Pack 1/Song A/Song A.mp3"};
  snapshot.entries["Program/Korvanth.exe"] = {kHashB, 0, 130, "Korvanth.exe",
                                              "Program/Korvanth.exe"};
  // The heading uses two decimals ("1.30"), each line's folder the short form ("1.3", "1.1").
  // Lines follow installation-path order, so "Program/..." comes before "Songs/..." even though it
  // was inserted second. A size above 2^32 checks that sizes survive as long long.
  std::string text = format_snapshot(snapshot);
  EXPECT_EQ(text, "snapshot 1.30\n" + kHashB + " 0 1.3 Korvanth.exe\tProgram/Korvanth.exe\n" +
                      kHashA +
                      " 1234567890123 1.1 Songs/Song A/Song A.mp3\tSongs/Pack 1/Song A/Song A.mp3\n");
  snapshot_parse parsed = parse_snapshot(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(format_snapshot(parsed.snapshot), text);
  const snapshot_entry* song = find_snapshot_entry(parsed.snapshot, "Songs/Pack 1/Song A/Song A.mp3");
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(song->hundredths, 110);
  EXPECT_EQ(song->size, 1234567890123);
  EXPECT_EQ(song->server_path, "Songs/Song A/Song A.mp3");
  // Lookup is exact: a folder that prefixes an entry's path is not itself an entry.
  EXPECT_EQ(find_snapshot_entry(parsed.snapshot, "Program"), nullptr);
  // A snapshot with no entries is still valid.
  EXPECT_TRUE(parse_snapshot("snapshot 0.00\n").ok);
}

TEST(SnapshotTest, RefusesMalformedSnapshots) {
  // A well-formed tail for after the hash, with the tab between the server path and the
  // installation path.
  const std::string line = " 5 1.1 metrics.ini\tThemes/Velmoor/metrics.ini\n";
  struct bad_case {
    std::string text;
    std::string error;
  };
  // The heading needs two decimals, so "1.1" fails there, while a line's folder needs the short
  // form, so "1.10" fails there. A space in place of the tab leaves the line without its parts.
  // The last case repeats an installation path with a different hash and still fails.
  const bad_case cases[] = {
      {"", "does not end in a line feed"},
      {"snapshot 1.10", "does not end in a line feed"},
      {"version 1.10\n", "line 1 of the snapshot is not"},
      {"snapshot 1.1\n", "line 1 of the snapshot is not"},
      {"snapshot 1.10\n" + kHashA + " 5 1.1 metrics.ini Themes/Velmoor/metrics.ini\n",
       "line 2 of the snapshot is not a hash"},
      {"snapshot 1.10\n" + kHashA.substr(1) + line, "does not begin with a SHA-256"},
      {"snapshot 1.10\n" + std::string(64, 'A') + line, "does not begin with a SHA-256"},
      {"snapshot 1.10\n" + kHashA + " -5 1.1 m\tThemes/m\n", "has no size"},
      {"snapshot 1.10\n" + kHashA + " 5x 1.1 m\tThemes/m\n", "has no size"},
      {"snapshot 1.10\n" + kHashA + " 5 1.10 m\tThemes/m\n", "names no version folder"},
      {"snapshot 1.10\n" + kHashA + " 5 1.2 m\tThemes/m\n", "names a version above"},
      {"snapshot 1.10\n" + kHashA + " 5 1.1 \tThemes/m\n", "names no path on the server"},
      {"snapshot 1.10\n" + kHashA + " 5 1.1 m\t\n", "names no installation path"},
      {"snapshot 1.10\n" + kHashA + " 5 1.1 m\t../m\n", "names no installation path"},
      {"snapshot 1.10\n" + kHashA + " 5 1.1 m\tA\\m\n", "names no installation path"},
      {"snapshot 1.10\n" + kHashA + " 5 1.1 m\tA//m\n", "names no installation path"},
      {"snapshot 1.10\n" + kHashA + line + kHashB + line, "line 3 of the snapshot names an installation path twice"},
  };
  // Errors are matched by substring, so a case checks the line-number prefix only where its
  // fragment includes it.
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.text);
    snapshot_parse parsed = parse_snapshot(c.text);
    EXPECT_FALSE(parsed.ok);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
}

// Local paths use backslashes and are relative to the updater's folder, one level below the root.
// A leading "..\\" reaches the root and inner ".." segments collapse. A path that stays in the
// updater's folder, or that climbs above the root, maps to empty.
TEST(SnapshotTest, InstallPathsAreBelowTheRoot) {
  EXPECT_EQ(get_install_path("..\\Songs\\P\\A\\A.mp3"), "Songs/P/A/A.mp3");
  EXPECT_EQ(get_install_path("..\\Data\\..\\Data\\x.ini"), "Data/x.ini");
  EXPECT_EQ(get_install_path("readme.txt"), "");  // the updater's own folder
  EXPECT_EQ(get_install_path("..\\..\\x"), "");
  EXPECT_EQ(get_local_path_of("Songs/P/A/A.mp3"), "../Songs/P/A/A.mp3");
}

TEST(SnapshotTest, AVersionWritesWhatItsManifestsNameAndItsIndexLists) {
  // Six files; only some are named by the manifests below.
  version_index files = index_of({
      {kHashA, 3, "Songs/Song A/Song A.mp3"},
      {kHashB, 4, "Songs/Song A/Song A.kv"},
      {kHashA, 5, "Korvanth.exe"},
      {kHashB, 6, "others_files/x"},
      {kHashB, 7, "others_files/y"},
      {kHashA, 8, "metrics.ini"},
  });
  // The "others" body reads as pairs of a source and a destination: x goes to the executable's
  // installation path. The test expects y's pair to add nothing, since its destination near.txt
  // would stay in the updater's folder.
  std::vector<snapshot_entry> writes = list_version_writes(
      110,
      {manifest_of(category_id::songs, "Song A\nPack 1\n"),
       manifest_of(category_id::metrics, "1\n"),  // not exactly "1": brings nothing
       manifest_of(category_id::ejecutable, "1"),
       manifest_of(category_id::others, "x\n..\\Program\\Korvanth.exe\ny\nnear.txt\n")},
      files);
  // Writes come in manifest order: the song's two files under its pack, then the executable, then
  // the "others" file. Each takes its hash and size from the index, so writes[3] carries kHashB
  // from others_files/x.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].install_path, "Songs/Pack 1/Song A/Song A.mp3");
  EXPECT_EQ(writes[1].install_path, "Songs/Pack 1/Song A/Song A.kv");
  EXPECT_EQ(writes[1].size, 4);
  EXPECT_EQ(writes[2].install_path, "Program/Korvanth.exe");
  EXPECT_EQ(writes[2].server_path, "Korvanth.exe");
  EXPECT_EQ(writes[3].install_path, "Program/Korvanth.exe");
  EXPECT_EQ(writes[3].server_path, "others_files/x");
  EXPECT_EQ(writes[3].sha256, kHashB);
  for (const snapshot_entry& write : writes) EXPECT_EQ(write.hundredths, 110);

  // Within the version the other file comes last and wins; a later version wins over it.
  version_snapshot snapshot = advance_snapshot({}, 110, writes);
  // The snapshot takes the version it was advanced to.
  EXPECT_EQ(snapshot.hundredths, 110);
  // Four writes collapse to three entries, because two of them share Program/Korvanth.exe.
  ASSERT_EQ(snapshot.entries.size(), 3u);
  EXPECT_EQ(snapshot.entries["Program/Korvanth.exe"].server_path, "others_files/x");
  // A single write from 111 replaces only its own path; every other entry keeps 110.
  snapshot = advance_snapshot(snapshot, 111, {{kHashA, 9, 111, "Korvanth.exe", "Program/Korvanth.exe"}});
  EXPECT_EQ(snapshot.entries["Program/Korvanth.exe"].hundredths, 111);
  EXPECT_EQ(snapshot.entries["Songs/Pack 1/Song A/Song A.mp3"].hundredths, 110);
}

}  // namespace
