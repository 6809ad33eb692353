// The command line: any arguments (the input split at NUL bytes) are either
// taken or refused with an explanation. (A value holding a newline is quoted
// as it is, so the explanation is not always one line.)

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/session/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"vantrel"};
    std::string arg;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += char(data[i]);
        }
    }
    if (!arg.empty()) args.push_back(arg);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    host::Options options;
    auto request = host::parse_options(int(args.size()), argv.data(), options);
    if (!request && request.error().empty()) std::abort();
    return 0;
}
