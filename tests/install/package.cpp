/*
 * Has CPack build the .deb once for the suite and unpacks it for the tests; without a .deb, s_deb
 * stays empty, unpacking is skipped and SetUp fails each test.
 */
#include "package.h"

namespace qx::test {

TempDir* Package::s_work = nullptr;
std::string Package::s_deb;

RunResult tool(const std::vector<std::string>& argv) {
  RunOptions options;
  options.timeoutSeconds = 300;
  RunResult r = run(argv, options);
  // The message reads argv[1], so argv needs at least two items; the failure does not stop the
  // test, and the caller still gets the result.
  if (r.exitCode != 0) ADD_FAILURE() << argv[0] << " " << argv[1] << " failed:\n" << r.out << r.err;
  return r;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void Package::SetUpTestSuite() {
  s_work = new TempDir();
  const std::string out = s_work->file("out");
  tool({QX_PACKAGE_TEST_CPACK, "--config", QX_INSTALL_TEST_BUILD_DIR "/CPackConfig.cmake", "-B",
        out});
  // The size test keeps the position given to compare from wrapping below zero; of several .deb
  // files the last one listed is used.
  for (const std::string& name : listDir(out))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) s_deb = out + "/" + name;
  if (s_deb.empty()) return;
  tool({QX_PACKAGE_TEST_DPKG_DEB, "-x", s_deb, s_work->file("root")});
  tool({QX_PACKAGE_TEST_DPKG_DEB, "-e", s_deb, s_work->file("control")});
}

void Package::TearDownTestSuite() {
  delete s_work;
  s_work = nullptr;
  s_deb.clear();
}

std::string Package::field(const std::string& name) {
  return trimmed(tool({QX_PACKAGE_TEST_DPKG_DEB, "-f", s_deb, name}).out);
}

std::string Package::gunzip(const std::string& path) {
  return tool({QX_PACKAGE_TEST_GZIP, "-dc", path}).out;
}

}  // namespace qx::test
