// confmig and the files it is given: hand-edited targets kept line for line, owners, modes and
// locks of targets, symbolic links planted by other users, files that are not regular files,
// bytes that are not text, and number settings whose source is not a number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "confmig_fixture.h"
#include "qx/registry.h"
#include "qx/testsupport.h"

namespace {

using confmigtest::ConfMig;
using confmigtest::created;
using confmigtest::failed;
using confmigtest::skipped;
using confmigtest::summary;

const std::string kLongLine = "LongValue=" + std::string(500, 'x') + "tail=kept\n";

TEST_F(ConfMig, AHandEditedTargetKeepsEveryLineItDoesNotChange) {
  // A set given twice: the reader keeps the second, and the first stays as it is.
  const std::string firstEngine =
      "[Corvane\\QX\\10\\Engine]\nCacheSize=1\nImportant=yes\nCaf\xe9=Latin-1 byte kept\n";
  std::string target = file("target.ini",
                            "\xEF\xBB\xBF; settings of version 10, edited by hand\n"
                            "[Corvane\\QX\\10\\Client]\n"
                            "Language = de_DE ; Germany\n"
                            "  ; indented note\n"
                            "\n" +
                                firstEngine +
                                "[Corvane\\QX\\10\\Engine]\n"
                                "MaxConnections=8\n" +
                                kLongLine +
                                "[Corvane\\QX\\10\\Network]\n"
                                "Host=old\n"
                                "line without equals sign\n"
                                "[Corvane\\QX\\10\\Zeta]\n"
                                "z=1\n");
  std::string source = file("source.ini",
                            "[Corvane\\QX\\9\\Client]\nLanguage=en_US\nTimeout=30\n"
                            "[Corvane\\QX\\9\\Engine]\nCacheSize=262144\nMaxConnections=64\n"
                            "[Corvane\\QX\\9\\Network]\nHost=dbserver\nPort=1583\n"
                            "[Corvane\\QX\\9\\Alpha]\na=1\n");
  std::string list = file("list.ini",
                          "[INI Migration]\n"
                          "REPLACE=yes\n"
                          "ROOT=Corvane\\QX\\$to\\\n"
                          "Corvane\\QX\\$from\\Client\\Language=Client\\Language\n"
                          "Corvane\\QX\\$from\\Client\\Timeout=Client\\TimeoutSeconds,uint\n"
                          "Corvane\\QX\\$from\\Engine\\CacheSize=Engine\\CacheSize,uint\n"
                          "Corvane\\QX\\$from\\Engine\\MaxConnections=Engine\\MaxConnections,uint\n"
                          "Corvane\\QX\\$from\\Network\\Host=Network\\Host\n"
                          "Corvane\\QX\\$from\\Network\\Port=Network\\ListenPort,uint\n"
                          "Corvane\\QX\\$from\\Alpha\\a=Alpha\\a\n");
  qx::test::RunResult r = run({"-ini", list, "-source", source, "-target", target});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "confmig: the target " + target +
                       " was read only up to line 15, a line without \"=\": nothing after it "
                       "was read\n"
                       "confmig: the target " + target +
                       ": line 12 is longer than 510 bytes and was read as several lines of that "
                       "length\n"
                       "confmig: the target setting Corvane\\QX\\10\\Alpha\\a was not written: "
                       "its place is where the reading of the file ended early (see above), which "
                       "cannot be told\n"
                       "confmig: the target setting Corvane\\QX\\10\\Network\\ListenPort was not "
                       "written: its place is where the reading of the file ended early (see "
                       "above), which cannot be told\n" +
                       summary(5, 0, 0, 2));
  // Where the reading of the target ended early (the line without "="), a new key at the end of
  // the set open there, or a new set, has no place that can be told: those entries fail.
  const std::string v10 = "Corvane\\QX\\10\\";
  EXPECT_EQ(r.out, failed(v10 + "Alphaa", "1") + created(v10 + "ClientLanguage", "en_US") +
                       created(v10 + "ClientTimeoutSeconds", "30") +
                       created(v10 + "EngineCacheSize", "262144") +
                       created(v10 + "EngineMaxConnections", "64") +
                       created(v10 + "NetworkHost", "dbserver") +
                       failed(v10 + "NetworkListenPort", "1583"));
  EXPECT_EQ(qx::test::readFile(target),
            "\xEF\xBB\xBF; settings of version 10, edited by hand\n"
            "[Corvane\\QX\\10\\Client]\n"
            "Language=en_US\n"
            "TimeoutSeconds=30\n"
            "  ; indented note\n"
            "\n" +
                firstEngine +
                "[Corvane\\QX\\10\\Engine]\n"
                "CacheSize=262144\n"
                "MaxConnections=64\n" +
                kLongLine +
                "[Corvane\\QX\\10\\Network]\n"
                "Host=dbserver\n"
                "line without equals sign\n"
                "[Corvane\\QX\\10\\Zeta]\n"
                "z=1\n");
}

// Run as a user who may write the target but not its directory: no temporary file can be made
// there, so the target is written in place.
TEST_F(ConfMig, ATargetInADirectoryTheUserCannotWriteIsWrittenInPlace) {
  std::optional<qx::test::UserIds> nobody = qx::test::nobody();
  if (!qx::test::isRoot() || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string locked = dir.file("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  std::string writable = locked + "/writable.ini";
  std::string readOnly = locked + "/read-only.ini";
  for (const std::string& path : {writable, readOnly}) qx::test::writeFile(path, "[T]\nold=1\n");
  ASSERT_EQ(chown(writable.c_str(), nobody->uid, nobody->gid), 0);
  struct stat before;
  ASSERT_EQ(stat(writable.c_str(), &before), 0);
  std::string source = file("source.ini", "[S]\na=new\n");
  std::string list = file("list.ini", "[INI Migration]\nS\\a=T\\a\n");
  // A copy of the program the user can reach, wherever the build tree lies.
  qx::test::ForAnotherUser place;
  const std::string program = place.program(CONFMIG_BIN);
  const qx::test::RunOptions asNobody = place.options(*nobody);
  auto run = [&](std::vector<std::string> args, const qx::test::RunOptions& options) {
    args.insert(args.begin(), program);
    return qx::test::run(args, options);
  };

  qx::test::RunResult r = run({"-ini", list, "-source", source, "-target", writable}, asNobody);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, created("Ta", "new"));
  EXPECT_EQ(qx::test::readFile(writable), "[T]\na=new\nold=1\n");
  struct stat after;
  ASSERT_EQ(stat(writable.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, nobody->uid);

  r = run({"-ini", list, "-source", source, "-target", readOnly}, asNobody);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, failed("Ta", "new"));
  EXPECT_EQ(qx::test::readFile(readOnly), "[T]\nold=1\n");
  EXPECT_EQ(qx::test::listDir(locked), (std::vector<std::string>{"read-only.ini", "writable.ini"}));
}

TEST_F(ConfMig, LinksPlantedByAnotherUserAreNotFollowed) {
  std::optional<qx::test::UserIds> nobody = qx::test::nobody();
  if (!qx::test::isRoot() || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  std::string shared = dir.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);  // like /tmp
  const std::string secret = "[Secret]\nkey=1\n";
  std::string victim = file("victim.ini", secret);
  std::string precious = file("precious", "keep me\n");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  auto plant = [&](const std::string& name, const std::string& to) {
    std::string link = shared + "/" + name;
    EXPECT_EQ(symlink(to.c_str(), link.c_str()), 0);
    EXPECT_EQ(lchown(link.c_str(), nobody->uid, nobody->gid), 0);
    return link;
  };
  const std::string reason =
      ": not followed: a symbolic link owned by another user in a directory that others can "
      "write to";
  std::string source = file("source.ini", "[S]\na=1\n");
  std::string list = file("list.ini", "[INI Migration]\nS\\a=Secret\\a\n");

  std::string target = plant("settings.ini", victim);
  qx::test::RunResult r = run({"-ini", list, "-source", source, "-target", target});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Cannot open ini file " + target + reason + "\n");
  EXPECT_EQ(r.err, "confmig: " + target + reason + "\n" + summary(0, 0, 0, 0, true));
  EXPECT_EQ(qx::test::readFile(victim), secret);

  std::string log = plant("report.log", precious);
  r = run({"-ini", list, "-source", source, "-target", victim, "-log", log});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Unable to create output stream\n\n");
  EXPECT_EQ(r.err, "confmig: " + log + reason + "\n");
  EXPECT_EQ(qx::test::readFile(precious), "keep me\n");
  EXPECT_EQ(qx::test::readFile(victim), secret);

  // A link of the user who runs the program is followed, there as anywhere.
  std::string own = shared + "/own.ini";
  ASSERT_EQ(symlink(victim.c_str(), own.c_str()), 0);
  r = confmig({"-ini", list, "-source", source, "-target", own});
  EXPECT_EQ(r.out, created("Secreta", "1"));
  EXPECT_EQ(qx::test::readFile(victim), "[Secret]\na=1\nkey=1\n");
}

// The list and the source may be any input but a directory: a pipe, a FIFO, /dev/null, read to
// their end, up to 64 MiB (which /dev/zero reaches). The target must be a regular file. Nothing
// waits on a FIFO that no process writes.
TEST_F(ConfMig, WhatIsTakenAsListSourceAndTarget) {
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string list = file("list.ini", "[INI Migration]\nS\\a=T\\a\n");
  std::string source = file("source.ini", "[S]\na=1\n");
  std::string target = file("target.ini", "");
  const std::string stopped = summary(0, 0, 0, 0, true);
  const std::string noEntry = "Cannot find INI Migration section in ini file\n";
  const std::string missing = skipped("source missing", "S\\a", "S\\a") + summary(0, 1, 0, 0);
  const std::string tooLarge =
      "confmig: /dev/zero: it holds more than 64 MiB, the most read from an input that is not a "
      "regular file\n";
  checkRuns({
      {"an empty FIFO as list", {"-ini", fifo, "-source", source, "-target", target}, noEntry,
       stopped},
      {"/dev/null as list", {"-ini", "/dev/null", "-source", source, "-target", target}, noEntry,
       stopped},
      {"/dev/zero as list", {"-ini", "/dev/zero", "-source", source, "-target", target},
       "Cannot open ini file /dev/zero\n", tooLarge + stopped},
      {"a directory as list", {"-ini", dir.path(), "-source", source, "-target", target},
       "Cannot open ini file " + dir.path() + ": not a regular file\n", stopped},
      {"an empty FIFO as source", {"-ini", list, "-source", fifo, "-target", target}, "", missing},
      {"/dev/null as source", {"-ini", list, "-source", "/dev/null", "-target", target}, "",
       missing},
      {"/dev/zero as source", {"-ini", list, "-source", "/dev/zero", "-target", target},
       "Cannot open ini file /dev/zero\n", tooLarge + stopped},
      {"a directory as source", {"-ini", list, "-source", dir.path(), "-target", target},
       "Cannot open ini file " + dir.path() + ": not a regular file\n", stopped},
  });
  for (const std::string& other : {std::string("/dev/null"), fifo, dir.path()}) {
    SCOPED_TRACE(other + " as target");
    qx::test::RunResult r = run({"-ini", list, "-source", source, "-target", other});
    EXPECT_EQ(r.out, "Cannot open ini file " + other + ": not a regular file\n");
    EXPECT_EQ(r.err, stopped);
  }

  // A pipe as list and as source, as a shell's process substitution gives them.
  qx::test::RunOptions options;
  options.home = home.path();
  options.workDir = dir.path();
  qx::test::RunResult r = qx::test::run(
      {"/bin/bash", "-c",
       std::string(CONFMIG_BIN) + " -ini <(printf '[INI Migration]\\nS\\\\a=T\\\\a\\n') "
                                  "-source <(printf '[S]\\na=piped\\n') -target target.ini"},
      options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, created("Ta", "piped"));
  EXPECT_EQ(qx::test::readFile(target), "[T]\na=piped\n\n");
}

TEST_F(ConfMig, AByteOrderMarkMayStartAnyIniFile) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string list = file("list.ini", bom + "[INI Migration]\nS\\a=T\\a\n");
  std::string source = file("source.ini", bom + "[S]\na=1\n");
  std::string target = file("target.ini", bom + "[T]\nb=2\n");
  qx::test::RunResult r = confmig({"-ini", list, "-source", source, "-target", target});
  EXPECT_EQ(r.out, created("Ta", "1"));
  EXPECT_EQ(qx::test::readFile(target), bom + "[T]\na=1\nb=2\n");
}

TEST_F(ConfMig, BytesThatAreNotTextCostOnlyTheirOwnEntry) {
  // A Latin-1 byte in the list's comment, in a target name and in a source value; a UTF-8
  // character cut in two by the 510-byte piece boundary before the keys that are migrated.
  std::string list = file("list.ini",
                          "[INI Migration]\n; r\xe9sum\xe9 of the entries\n"
                          "S\\a=T\\a\nS\\b=T\\b\xe9\nS\\c=T\\c\n");
  std::string source = file("source.ini", "[S]\nlong=" + std::string(504, 'v') +
                                              "\xc3\xa9tail=1\na=caf\xe9\nb=plain\nc=\xc3\xa9t\xc3\xa9\n");
  std::string target = file("target.ini", "");
  // The source's long line is named: what follows its first 510 bytes is read as a line of its own.
  const std::string pieces = "confmig: the source " + source +
                             ": line 2 is longer than 510 bytes and was read as several lines of "
                             "that length\n";
  qx::test::RunResult r = run({"-ini", list, "-source", source, "-target", target});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, pieces + summary(3, 0, 0, 0));
  EXPECT_EQ(r.out, created("Ta", "caf\xe9") + created("Tb\xe9", "plain") +
                       created("Tc", "\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(qx::test::readFile(target), "[T]\na=caf\xe9\nb\xe9=plain\nc=\xc3\xa9t\xc3\xa9\n\n");

  // The platform registry keeps text only: the entries with other bytes fail, the rest is written.
  r = run({"-ini", list, "-source", source, "-target", "QX_REGISTRY"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, pieces +
                       "confmig: the target setting T\\a was not written: it holds bytes that are "
                       "not text, which the platform registry does not take as text\n"
                       "confmig: the target setting T\\b\xe9 was not written: it holds bytes that "
                       "are not text, which the platform registry does not take as text\n" +
                       summary(1, 0, 0, 2));
  EXPECT_EQ(r.out, failed("Ta", "caf\xe9") + failed("Tb\xe9", "plain") +
                       created("Tc", "\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", "c"), "0:\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", "a"), "missing");
}

// A number is read from decimal text of 32 bits, unsigned or negative (as the file format writes
// numbers of 2^31 and more); anything else, hexadecimal too, is not written, named on standard
// error and reported with its text. Numbers are written the format's way.
TEST_F(ConfMig, NumberSettingsReadAndWrittenAsTheFileFormatHasThem) {
  std::string source = file("source.ini",
                            "[S]\nhello=hello\nneg=-5\nbig=99999999999\nhex=0x1F\n"
                            "old=3000000000\nformat=-1294967296\n");
  std::string list = file("list.ini",
                          "[INI Migration]\nS\\hello=T\\hello,uint\nS\\neg=T\\neg,uint\n"
                          "S\\big=T\\big,uint\nS\\hex=T\\hex,uint\nS\\old=T\\old,uint\n"
                          "S\\format=T\\format,uint\n");
  const std::string report = failed("Tbig", "99999999999") + created("Tformat", "-1294967296") +
                             failed("Thello", "hello") + failed("Thex", "0x1F") +
                             created("Tneg", "-5") + created("Told", "-1294967296");
  auto refused = [](const std::string& name, const std::string& text) {
    return "confmig: the target setting T\\" + name + " was not written: its source S\\" + name +
           " holds \"" + text + "\", which is not a decimal number from -2147483648 to 4294967295\n";
  };
  const std::string err = refused("big", "99999999999") + refused("hello", "hello") +
                          refused("hex", "0x1F") + summary(3, 0, 0, 3);
  std::string target = file("target.ini", "");
  qx::test::RunResult r = confmig({"-ini", list, "-source", source, "-target", target});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(qx::test::readFile(target), "[T]\nformat=-1294967296\nneg=-5\nold=-1294967296\n\n");

  r = confmig({"-ini", list, "-source", source, "-target", "QX_REGISTRY"});
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", "neg"), "uint:4294967291");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", "old"), "uint:3000000000");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", "format"), "uint:3000000000");
  for (const char* name : {"hello", "hex", "big"})
    EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", name), "missing") << name;

  // What this run wrote into the INI file reads back as the numbers it was given.
  std::string back = file("back.ini",
                          "[INI Migration]\nT\\neg=B\\neg,uint\nT\\old=B\\old,uint\n"
                          "T\\format=B\\format,uint\n");
  r = confmig({"-ini", back, "-source", target, "-target", "QX_REGISTRY"});
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "B", "neg"), "uint:4294967291");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "B", "old"), "uint:3000000000");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "B", "format"), "uint:3000000000");
}

TEST_F(ConfMig, TwoRunsOnOneTargetAtOnceLoseNothing) {
  constexpr int kEntries = 300;
  std::string settings = "[Src]\n";
  std::string lists[2] = {"[INI Migration]\n", "[INI Migration]\n"};
  std::map<std::string, std::string> lines;  // by key, in key order
  for (int i = 0; i < kEntries; ++i) {
    std::string key = "k" + std::to_string(i);
    lines[key] = key + "=" + std::to_string(i) + "\n";
    settings += lines[key];
    for (int run = 0; run < 2; ++run)
      lists[run] += "Src\\" + key + "=Run" + std::to_string(run) + "\\" + key + "\n";
  }
  std::string source = file("source.ini", settings);
  std::string target = file("target.ini", "[Old]\nkeep=1\n");
  std::string command;
  for (int run = 0; run < 2; ++run) {
    std::string list = file("list" + std::to_string(run) + ".ini", lists[run]);
    command += std::string(CONFMIG_BIN) + " -ini '" + list + "' -source '" + source +
               "' -target '" + target + "' -log '" + list + ".log' & ";
  }
  qx::test::RunOptions options;
  options.home = home.path();
  qx::test::RunResult r = qx::test::run({"/bin/sh", "-c", command + "wait"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // Both runs' settings, each set in key order, whichever run came first.
  std::string expected = "[Old]\nkeep=1\n\n";
  for (int run = 0; run < 2; ++run) {
    expected += "[Run" + std::to_string(run) + "]\n";
    for (const auto& [key, line] : lines) expected += line;
    expected += "\n";
    std::string log = qx::test::readFile(dir.file("list" + std::to_string(run) + ".ini.log"));
    EXPECT_EQ(qx::test::lines(log).size(), 3u * kEntries) << log.substr(0, 300);
  }
  EXPECT_EQ(qx::test::readFile(target), expected);
}

// Two runs that migrate the same settings into the platform registry at once, REPLACE off, each
// with its own values: every setting is written by one of them only, and the value stored is the
// one that run reports.
TEST_F(ConfMig, TwoRunsWithoutReplaceIntoTheRegistryNeverOverwriteEachOther) {
  constexpr int kEntries = 1500;
  std::string list = "[INI Migration]\nREPLACE=no\n";
  std::string sources[2] = {"[S]\n", "[S]\n"};
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = "k" + std::to_string(i);
    list += "S\\" + key + "=T\\" + key + "\n";
    for (int run = 0; run < 2; ++run)
      sources[run] += key + "=run" + std::to_string(run) + "\n";
  }
  file("list.ini", list);
  std::string command;
  for (int run = 0; run < 2; ++run) {
    const std::string name = "source" + std::to_string(run) + ".ini";
    file(name, sources[run]);
    command += std::string(CONFMIG_BIN) + " -ini list.ini -source " + name + " -log " + name +
               ".log & ";
  }
  qx::test::RunOptions options;
  options.home = home.path();
  options.workDir = dir.path();
  qx::test::RunResult r = qx::test::run({"/bin/sh", "-c", command + "wait"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  int created = 0;
  for (int run = 0; run < 2; ++run) {
    const std::vector<std::string> report =
        qx::test::lines(qx::test::readFile(dir.file("source" + std::to_string(run) + ".ini.log")));
    for (size_t line = 0; line + 2 < report.size(); line += 3) {
      ASSERT_EQ(report[line], "New registry entry created:");
      ++created;
      const std::string key = report[line + 1].substr(std::string("Name:  T").size());
      EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", key), "0:run" + std::to_string(run)) << key;
    }
  }
  EXPECT_EQ(created, kEntries);
}

}  // namespace
