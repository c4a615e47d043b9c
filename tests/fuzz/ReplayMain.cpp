// Runs a libFuzzer target over stored inputs without libFuzzer: every file named,
// and every file in every folder named. The tests replay the inputs the fuzzers
// once broke the code with; a fault aborts, as it does in the fuzzer.
//
//   <replay> FILE_OR_FOLDER...

#include "tests/fuzz/FuzzTarget.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path (argv[i]);
        if (std::filesystem::is_directory (path))
        {
            for (const auto& entry : std::filesystem::directory_iterator (path))
                if (entry.is_regular_file())
                    inputs.push_back (entry.path());
        }
        else if (std::filesystem::is_regular_file (path))
            inputs.push_back (path);
        else
        {
            std::fprintf (stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty())
    {
        std::fprintf (stderr, "no inputs\n");
        return 2;
    }
    for (const auto& path : inputs)
    {
        std::ifstream in (path, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
        std::printf ("%s: held\n", path.filename().c_str());
    }
    std::printf ("%zu inputs replayed\n", inputs.size());
    return 0;
}
