// The reader of the counting plug-in's block trace for tools/bench.sh
// cycles (see docs/benchmark.md):
//
//   gifimport_cycle_model INSTRUCTIONS TRACE WINDOWS WINDOW_LENGTH STEADY INTERVALS [PASSES]
//
// INSTRUCTIONS describes the traced range, as the script makes it from
// llvm-objdump: a first line "range START END", then one line
// per instruction "ADDRESS SIZE KIND TARGET<tab>TEXT" (hexadecimal address
// and target; KIND c for a conditional branch, l for another instruction
// whose address operand TEXT gives as the label "1f", o for any other; TEXT
// assembly llvm-mca reads). TRACE is the plug-in's trace= file.
//
// It walks the path the trace gives and prints one line of figures: the
// instructions run, the conditional branches and how many were taken, how
// many the two predictors of branch_predictors.h got wrong, and how many
// outcomes the path could not explain (a block after a branch that is
// neither its target nor its fall-through: none, or the trace is not to be
// trusted). Then a line per conditional branch, the most mispredicted first.
// STEADY receives WINDOWS stretches of the path (fewer when it is short),
// spread evenly over it, each of at least WINDOW_LENGTH instructions in the
// order they ran, as llvm-mca code regions: llvm-mca's cycles for them, per
// instruction, stand for the whole path's as if no branch were
// mispredicted. INTERVALS receives the same stretches cut after each branch
// the TAGE model mispredicts, one region per piece, since after a
// misprediction the core starts again from an empty window: the time to
// each piece's last instruction, plus the core's misprediction penalty for
// each misprediction, is the estimate (docs/benchmark.md).
//
// PASSES (default 1) is how many times at most the predictors see the
// path's outcomes, one pass after the other; only the last is counted. One
// pass is one decode on a core that has not run it before; more stand for
// the same decode repeated, as a timing loop runs it, whose branches the
// predictor has learnt as far as it can hold them. A path of millions of
// branches keeps little of its start in the predictor by its end, so that a
// pass more changes little: the passes stop at 2^24 outcomes in all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "branch_predictors.h"

namespace {

struct instruction {
    std::uint64_t address = 0;
    unsigned size = 0;
    bool conditional = false;
    bool labelled = false;  // its operand names the label after it
    std::uint64_t target = 0;
    std::string text;
};

struct range_description {
    std::uint64_t start = 0, end = 0;
    std::vector<instruction> instructions;
    // By offset from start: the instruction that begins there, or -1.
    std::vector<int> at;
};

bool read_description(const char* path, range_description& out) {
    std::ifstream in(path);
    std::string line, word;
    if (!std::getline(in, line))
        return false;
    std::istringstream head(line);
    std::string start, end;
    head >> word >> start >> end;
    if (!head || start.empty())
        return false;
    out.start = std::stoull(start, nullptr, 16);
    out.end = std::stoull(end, nullptr, 16);
    if (out.end <= out.start || out.end - out.start > (1u << 24))
        return false;
    out.at.assign(out.end - out.start, -1);
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            return false;
        std::istringstream fields(line.substr(0, tab));
        std::string address, kind, target;
        instruction i;
        fields >> address >> i.size >> kind >> target;
        if (!fields || i.size == 0)
            return false;
        i.address = std::stoull(address, nullptr, 16);
        i.conditional = kind == "c";
        i.labelled = kind != "o";
        i.target = target == "-" ? 0 : std::stoull(target, nullptr, 16);
        i.text = line.substr(tab + 1);
        if (i.address < out.start || i.address + i.size > out.end)
            return false;
        out.at[i.address - out.start] = static_cast<int>(out.instructions.size());
        out.instructions.push_back(i);
    }
    return !out.instructions.empty();
}

// One translated block as the trace gives it: the first of its instructions
// and how many, and whether the last is a conditional branch.
struct block {
    int first = -1;
    int count = 0;
};

struct branch_figures {
    std::uint64_t runs = 0, taken = 0, tage_wrong = 0, gshare_wrong = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr,
                     "usage: gifimport_cycle_model INSTRUCTIONS TRACE WINDOWS WINDOW_LENGTH "
                     "STEADY INTERVALS [PASSES]\n");
        return 2;
    }
    const long passes = argc == 8 ? std::atol(argv[7]) : 1;
    if (passes < 1) {
        std::fprintf(stderr, "PASSES must be 1 or more\n");
        return 2;
    }
    range_description range;
    if (!read_description(argv[1], range)) {
        std::fprintf(stderr, "%s: not a description of a range\n", argv[1]);
        return 1;
    }
    std::ifstream trace_in(argv[2], std::ios::binary);
    std::vector<std::uint32_t> trace;
    {
        std::uint32_t chunk[8192];
        while (trace_in.read(reinterpret_cast<char*>(chunk), sizeof chunk) ||
               trace_in.gcount() > 0) {
            const std::size_t words = static_cast<std::size_t>(trace_in.gcount()) / 4;
            trace.insert(trace.end(), chunk, chunk + words);
        }
    }
    if (trace.size() < 2 || trace.size() % 2 != 0) {
        std::fprintf(stderr, "%s: an empty or cut trace\n", argv[2]);
        return 1;
    }
    const std::size_t runs = trace.size() / 2;
    const long asked_windows = std::atol(argv[3]);
    const long window_length = std::max(std::atol(argv[4]), 1L);

    // Each distinct block once: where its instructions are.
    std::unordered_map<std::uint64_t, block> blocks;
    auto block_of = [&](std::size_t r, block& out) {
        const std::uint32_t start = trace[2 * r], end = trace[2 * r + 1];
        const std::uint64_t key = std::uint64_t{start} << 32 | end;
        auto found = blocks.find(key);
        if (found != blocks.end()) {
            out = found->second;
            return out.first >= 0;
        }
        block b;
        if (start < range.at.size() && range.at[start] >= 0 && end <= range.at.size()) {
            b.first = range.at[start];
            const std::uint64_t stop = range.start + end;
            const int known = static_cast<int>(range.instructions.size());
            std::uint64_t at = range.start + start;
            int i = b.first;
            while (i < known && range.instructions[static_cast<std::size_t>(i)].address +
                                        range.instructions[static_cast<std::size_t>(i)].size <=
                                    stop) {
                at += range.instructions[static_cast<std::size_t>(i)].size;
                ++i;
            }
            b.count = i - b.first;
            // qemu 7.2 leaves an instruction that crosses a page to a block
            // of its own (the trace's next), yet its plug-in interface still
            // hands it to the block before as that block's last, with the
            // bytes read before the translator stopped at the page: that
            // block's end then falls inside the instruction, which the block
            // does not run.
            const instruction* cut =
                i < known ? &range.instructions[static_cast<std::size_t>(i)] : nullptr;
            const bool cut_at_page = cut != nullptr && cut->address == at && at < stop &&
                                     stop < at + cut->size &&
                                     (at >> 12) != ((at + cut->size - 1) >> 12);
            if ((at != stop && !cut_at_page) || b.count == 0)
                b.first = -1;
        }
        blocks.emplace(key, b);
        out = b;
        return b.first >= 0;
    };

    // The path's conditional branches in order: the branch (by its offset
    // in the range, below 2^24), the block run it ended, and which way it
    // went (bit 31 of `branch`); packed, as a large picture's path has tens
    // of millions.
    struct outcome {
        std::uint32_t branch;
        std::uint32_t run;
        std::uint64_t address(const range_description& in) const {
            return in.start + (branch & 0xFFFFFFu);
        }
        bool taken() const { return (branch >> 31) != 0; }
    };
    if (runs >= (std::uint64_t{1} << 32)) {
        std::fprintf(stderr, "%s: more block runs than the model counts\n", argv[2]);
        return 1;
    }
    std::vector<outcome> outcomes;
    std::uint64_t instructions = 0, unexplained = 0;
    for (std::size_t r = 0; r < runs; ++r) {
        block b;
        if (!block_of(r, b)) {
            std::fprintf(
                stderr, "the trace's block %zu (+0x%x to +0x%x) does not match the instructions\n",
                r, static_cast<unsigned>(trace[2 * r]), static_cast<unsigned>(trace[2 * r + 1]));
            return 1;
        }
        instructions += static_cast<std::uint64_t>(b.count);
        const instruction& last =
            range.instructions[static_cast<std::size_t>(b.first + b.count - 1)];
        if (!last.conditional || r + 1 == runs)
            continue;
        const std::uint64_t next = range.start + trace[2 * (r + 1)];
        const std::uint64_t fall_through = last.address + last.size;
        if (next != fall_through && next != last.target) {
            ++unexplained;
            continue;
        }
        const std::uint32_t was_taken = next != fall_through ? 1u << 31 : 0u;
        outcomes.push_back({static_cast<std::uint32_t>(last.address - range.start) | was_taken,
                            static_cast<std::uint32_t>(r)});
    }

    constexpr std::size_t outcome_budget = std::size_t{1} << 24;
    const long passes_run =
        std::max(1L, std::min(passes, static_cast<long>(outcome_budget / std::max<std::size_t>(
                                                                             outcomes.size(), 1))));
    gifimport_bench::tage_predictor tage;
    gifimport_bench::gshare_predictor gshare;
    for (long pass = 1; pass < passes_run; ++pass) {
        for (const outcome& o : outcomes) {
            tage.mispredicted(o.address(range), o.taken());
            gshare.mispredicted(o.address(range), o.taken());
        }
    }
    std::unordered_map<std::uint64_t, branch_figures> branches;
    std::uint64_t conditional = outcomes.size(), taken = 0;
    std::uint64_t tage_wrong = 0, gshare_wrong = 0;
    // By block run: whether it ended in a branch TAGE mispredicted.
    std::vector<bool> mispredicted_at(runs, false);
    for (const outcome& o : outcomes) {
        const std::uint64_t address = o.address(range);
        const bool was_taken = o.taken();
        taken += was_taken ? 1 : 0;
        branch_figures& f = branches[address];
        ++f.runs;
        f.taken += was_taken ? 1 : 0;
        if (tage.mispredicted(address, was_taken)) {
            mispredicted_at[o.run] = true;
            ++tage_wrong;
            ++f.tage_wrong;
        }
        if (gshare.mispredicted(address, was_taken)) {
            ++gshare_wrong;
            ++f.gshare_wrong;
        }
    }

    // No more windows than the path has room for, side by side.
    const long windows = std::max(
        1L, std::min(asked_windows,
                     static_cast<long>(instructions / static_cast<std::uint64_t>(window_length))));

    // The windows, as llvm-mca regions, whose markers it finds after a '#'
    // on every target (not after AArch64's "//"). An address operand (a branch's
    // target, say) is the label right after the instruction: only the
    // instruction's place in the pipes matters to llvm-mca, and so no
    // branch is ever out of range.
    auto emit_run = [&](std::ofstream& out, std::size_t r) {
        block b;
        block_of(r, b);
        for (int i = b.first; i < b.first + b.count; ++i) {
            const instruction& in = range.instructions[static_cast<std::size_t>(i)];
            out << "    " << in.text << "\n";
            if (in.labelled)
                out << "1:\n";
        }
        return b.count;
    };
    // Steady: each window one region, as if every branch were foreseen.
    std::ofstream steady(argv[5]);
    std::uint64_t steady_instructions = 0;
    for (long w = 0; w < windows; ++w) {
        std::size_t r = static_cast<std::size_t>(w) * runs / static_cast<std::size_t>(windows);
        steady << "# LLVM-MCA-BEGIN window" << w << "\n";
        long length = 0;
        for (; r < runs && length < window_length; ++r)
            length += emit_run(steady, r);
        steady_instructions += static_cast<std::uint64_t>(length);
        steady << "# LLVM-MCA-END\n";
    }
    // Intervals: the same stretches cut after each mispredicted branch, each
    // piece a region of its own that starts on an empty core, as the code
    // after a misprediction does. A window starts after a misprediction and
    // ends with one, so that it is whole intervals; a piece longer than four
    // windows (data the predictor foresees) is cut there as well.
    std::ofstream intervals(argv[6]);
    std::uint64_t interval_instructions = 0, interval_count = 0, interval_mispredicts = 0;
    for (long w = 0; w < windows; ++w) {
        std::size_t r = static_cast<std::size_t>(w) * runs / static_cast<std::size_t>(windows);
        while (r < runs && r > 0 && !mispredicted_at[r - 1])
            ++r;
        long length = 0, piece = 0;
        bool open = false;
        for (; r < runs && (length < window_length || open); ++r) {
            if (!open) {
                intervals << "# LLVM-MCA-BEGIN interval" << interval_count << "\n";
                open = true;
                piece = 0;
            }
            const int count = emit_run(intervals, r);
            length += count;
            piece += count;
            if (mispredicted_at[r] || piece >= 4 * window_length) {
                intervals << "# LLVM-MCA-END\n";
                open = false;
                ++interval_count;
                interval_mispredicts += mispredicted_at[r] ? 1u : 0u;
            }
        }
        if (open) {
            intervals << "# LLVM-MCA-END\n";
            ++interval_count;
        }
        interval_instructions += static_cast<std::uint64_t>(length);
    }
    if (!steady.flush() || !intervals.flush()) {
        std::fprintf(stderr, "%s or %s: not written\n", argv[5], argv[6]);
        return 1;
    }
    std::printf(
        "instructions %llu conditional %llu taken %llu unexplained %llu tage_mispredicts %llu "
        "gshare_mispredicts %llu steady_instructions %llu interval_instructions %llu "
        "intervals %llu interval_mispredicts %llu passes %ld\n",
        static_cast<unsigned long long>(instructions), static_cast<unsigned long long>(conditional),
        static_cast<unsigned long long>(taken), static_cast<unsigned long long>(unexplained),
        static_cast<unsigned long long>(tage_wrong), static_cast<unsigned long long>(gshare_wrong),
        static_cast<unsigned long long>(steady_instructions),
        static_cast<unsigned long long>(interval_instructions),
        static_cast<unsigned long long>(interval_count),
        static_cast<unsigned long long>(interval_mispredicts), passes_run);
    std::vector<std::pair<std::uint64_t, branch_figures>> sorted(branches.begin(), branches.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.second.tage_wrong != b.second.tage_wrong
                   ? a.second.tage_wrong > b.second.tage_wrong
                   : a.first < b.first;
    });
    for (const auto& [address, f] : sorted) {
        std::printf(
            "branch %llx runs %llu taken %llu tage_mispredicts %llu gshare_mispredicts %llu\n",
            static_cast<unsigned long long>(address), static_cast<unsigned long long>(f.runs),
            static_cast<unsigned long long>(f.taken), static_cast<unsigned long long>(f.tage_wrong),
            static_cast<unsigned long long>(f.gshare_wrong));
    }
    return 0;
}
