// The built updater and the names and protocols it meets on the way: names
// as the server has them, written as each platform stores them, and https
// with HTTP/2 on one connection, against a certificate it must verify.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apache_server.h"
#include "program_harness.h"
#include "temp_dir.h"

namespace {

// Names as the server has them: text in UTF-8, text in the ANSI code page of
// trees published on Windows, names Windows cannot store, and paths beyond
// Windows' classic 260-character limit.
TEST_P(ProgramTest, NamesTheWindowsWay) {
  const std::string utf8 = "Caf\xC3\xA9";
  const std::string ansi = "D\xE9j\xE0";  // "Déjà" in Windows-1252
  const std::string long_pack(200, 'p');
  const std::string long_song(120, 's');
  publish("actual_version.txt", "1.01");
  publish("1.01/1.01_songs.txt", utf8 + "\nPack\n" + ansi + "\nPack\nBad:Name\nPack\nCON\nPack\n" +
                                     long_song + "\n" + long_pack + "\n");
  for (std::string song : {utf8, ansi, std::string("Bad:Name"), std::string("CON"), long_song})
    publish("1.01/Songs/" + song + "/" + song + ".mp3", song);
  serve();

  program_run run = run_updater();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("1.01", read_file(dir + kRecord));
  EXPECT_EQ(
      "warning: skipped \"Bad:Name\": the name holds a colon\n"
      "warning: skipped \"CON\": \"CON\": Windows reserves the name CON for a device\n",
      run.err);
  // Windows reads a name that is not UTF-8 in its ANSI code page; wine stores
  // the result as UTF-8 on the Linux side.
  const std::string ansi_on_disk = GetParam().windows ? "D\xC3\xA9j\xC3\xA0" : ansi;
  EXPECT_EQ(utf8, read_file(dir + "/install/Songs/Pack/" + utf8 + "/" + utf8 + ".mp3"));
  EXPECT_EQ(ansi, read_file(dir + "/install/Songs/Pack/" + ansi_on_disk + "/" + ansi_on_disk + ".mp3"));
  EXPECT_EQ(long_song, read_file(dir + "/install/Songs/" + long_pack + "/" + long_song + "/" +
                                 long_song + ".mp3"));
  EXPECT_NE(std::string::npos, run.out.find("\n" + utf8 + "\n" + ansi_on_disk + "\n" + long_song + "\n"))
      << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("Bad:Name"));
}

// Over https the server offers HTTP/2 through ALPN: every file comes on one
// multiplexed connection. A server whose certificate the updater cannot
// verify gets no request, and the player is told why.
TEST_P(ProgramTest, HttpsFetchesOverOneHttp2Connection) {
  publish("actual_version.txt", "1.01");
  std::string songs;
  for (int i = 0; i < 24; ++i) {
    std::string song = "Song " + std::to_string(i);
    songs += song + "\nPack\n";
    publish("1.01/Songs/" + song + "/" + song + ".mp3", "tune " + std::to_string(i));
  }
  publish("1.01/1.01_songs.txt", songs);
  serve_tls();

  // An authority of its own, which did not sign the server's certificate.
  std::string other_authority = dir + "/other-authority";
  ASSERT_EQ("", make_certificate_authority(other_authority));
  // Wine's drive Z: is the Linux root.
  std::string drive = GetParam().windows ? "Z:" : "";
  program_run untrusted =
      run_updater("KORVANTH_TEST_CA_FILE=" + quote(drive + other_authority + "/ca.crt"));
  EXPECT_EQ(1, untrusted.status);
  EXPECT_NE(std::string::npos, untrusted.err.find("certificate could not be verified"))
      << untrusted.err;
  EXPECT_EQ("1.00", read_file(dir + kRecord));
  EXPECT_TRUE(list_protocols(server).empty());

  program_run run = run_updater("KORVANTH_TEST_CA_FILE=" + quote(drive + server.ca_file));
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("1.01", read_file(dir + kRecord));
  for (int i = 0; i < 24; ++i) {
    std::string song = "Song " + std::to_string(i);
    EXPECT_EQ("tune " + std::to_string(i), read_file(dir + "/install/Songs/Pack/" + song + "/" + song + ".mp3"))
        << song;
  }
  std::vector<std::string> protocols = list_protocols(server);
  EXPECT_GE(protocols.size(), 25u);
  for (const std::string& protocol : protocols) EXPECT_EQ("HTTP/2.0", protocol);
  EXPECT_EQ(1, count_connections(server));
}

}  // namespace
