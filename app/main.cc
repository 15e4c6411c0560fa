// Quarvix: finds files in Amazon S3 by name.
//   quarvix                 the program
//   quarvix --automation    the same, drivable by WebKitWebDriver
//   quarvix --version       prints the version, opens no window
//   quarvix --help          prints the usage, opens no window
//   quarvix --timeline      the program, printing its start-up timings
#include <fmt/core.h>

#include <cstdio>
#include <string_view>

#include "app/shell/launch.h"
#include "app/startup.h"

namespace {

void print_usage(std::FILE* to) {
  fmt::print(to,
             "Usage: quarvix [--automation] [--timeline]\n"
             "Finds files in Amazon S3 by name: lists what an AWS profile can see and searches the names as you "
             "type.\n"
             "\n"
             "  --automation  let WebKitWebDriver drive the window\n"
             "  --timeline    print the start-up timings (ms from exec) to standard error\n"
             "  --version     print the version and exit\n"
             "  --help        print this help and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  quarvix::LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--automation") {
      options.automation = true;
    } else if (argument == "--timeline") {
      options.startup_timeline = true;
    } else if (argument == "--version") {
      fmt::print("quarvix {}\n", quarvix::VERSION);
      return 0;
    } else if (argument == "--help") {
      print_usage(stdout);
      return 0;
    } else {
      fmt::print(stderr, "quarvix: unknown argument {}\n", argument);
      print_usage(stderr);
      return 2;
    }
  }
  quarvix::launch(std::move(options));
}
