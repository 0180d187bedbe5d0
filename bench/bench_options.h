// The benchmarks' command lines: one table of options per bench, its usage written from that
// table, "--help" printing it, and every other argument refused by name before any long run starts.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct BenchOption {
    std::string name;                                    // "--clients"
    std::string valueName;                               // "N"; empty for a flag, which takes no value
    std::function<bool(const std::string& value)> take;  // false: the value is refused
};

// Strict whole numbers from low to high, and decimals above zero, for the options' values.
template <class Whole>
std::function<bool(const std::string&)> WholeNumber(Whole& out, Whole low, Whole high) {
    return [&out, low, high](const std::string& text) {
        Whole v = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || v < low || v > high)
            return false;
        out = v;
        return true;
    };
}

inline std::function<bool(const std::string&)> PositiveDecimal(double& out) {
    return [&out](const std::string& text) {
        double v = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(v > 0)) return false;
        out = v;
        return true;
    };
}

inline std::function<bool(const std::string&)> AnyText(std::string& out) {
    return [&out](const std::string& text) {
        out = text;
        return !text.empty();
    };
}

inline std::function<bool(const std::string&)> SetFlag(bool& out, bool value = true) {
    return [&out, value](const std::string&) {
        out = value;
        return true;
    };
}

// "Usage: NAME [--a N] [--b]" from the table, then the bench's own lines about them.
inline std::string BenchUsage(const std::string& program, const std::vector<BenchOption>& options,
                              const std::string& details) {
    std::string line = "Usage: " + program, text;
    for (const BenchOption& o : options) {
        std::string item = " [" + o.name + (o.valueName.empty() ? "" : " " + o.valueName) + "]";
        if (line.size() + item.size() > 100) {
            text += line + "\n";
            line = std::string(7 + program.size(), ' ');
        }
        line += item;
    }
    return text + line + "\n" + details;
}

// Reads the arguments after the program name against the table. Returns -1 when the bench
// should run; otherwise the code main returns: 0 after "--help" or "-h" (the usage on stdout),
// 2 after a mistake (one sentence naming the argument, then the usage, on stderr).
inline int ParseBenchOptions(int argc, char** argv, const std::string& program, const std::vector<BenchOption>& options,
                             const std::string& details) {
    auto refuse = [&](const std::string& sentence) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), sentence.c_str(),
                     BenchUsage(program, options, details).c_str());
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(BenchUsage(program, options, details).c_str(), stdout);
            return 0;
        }
        const BenchOption* option = nullptr;
        for (const BenchOption& o : options)
            if (o.name == a) option = &o;
        if (option == nullptr) return refuse("unknown option " + a);
        std::string value;
        if (!option->valueName.empty()) {
            if (i + 1 >= argc) return refuse(a + " needs " + option->valueName);
            value = argv[++i];
        }
        if (!option->take(value)) return refuse(a + " can't be " + value);
    }
    return -1;
}
