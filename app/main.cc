// Quarvix: finds files in Amazon S3 by name.
//   quarvix                 the program
//   quarvix --automation    the same, drivable by WebKitWebDriver
#include <cstdio>
#include <string_view>

#include "app/shell/launch.h"

int main(int argc, char** argv) {
  quarvix::LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") {
      options.automation = true;
    } else {
      std::fprintf(stderr, "usage: quarvix [--automation]\n");
      return 2;
    }
  }
  quarvix::launch(std::move(options));
}
