// Two conditional-branch predictors from the public literature, for the
// cycle estimate of tools/bench.sh cycles: fed the outcome of each
// conditional branch of a decode in order, they count the ones they would
// have got wrong.
//
// - tage_predictor: TAGE as Seznec and Michaud describe it ("A case for
//   (partially) TAgged GEometric history length branch prediction", JILP
//   2006): a bimodal table and tagged tables indexed by global histories of
//   geometrically growing length, the longest matching one predicting, with
//   the useful counters, the alternate prediction for new entries and the
//   allocation on a misprediction of that paper. Sized as a large core's
//   (about 64 KiB), which the cores modelled have.
// - gshare_predictor: McFarling's gshare (1993), a table of two-bit counters
//   indexed by the branch address xor a global history folded to the index
//   width; a floor the TAGE figure should stay below.
//
// Both see only the branches they are fed: those of the decoder's own code.
// A real core's history holds the other code's branches too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gifimport_bench {

// A history of the last `length` outcomes folded into `width` bits by xor,
// kept up to date one outcome at a time.
class folded_history {
  public:
    folded_history() = default;
    folded_history(unsigned length, unsigned width);
    // `newest` enters, `oldest` (the outcome `length` back) leaves.
    void push(unsigned newest, unsigned oldest);
    std::uint32_t value() const { return value_; }

  private:
    std::uint32_t value_ = 0;
    unsigned length_ = 0;
    unsigned width_ = 1;
};

class tage_predictor {
  public:
    static constexpr unsigned tables = 12;
    tage_predictor();
    // Predicts the branch at `address`, learns its outcome; true when the
    // prediction was wrong.
    bool mispredicted(std::uint64_t address, bool taken);

  private:
    struct entry {
        std::int8_t counter = 0;  // -4..3, taken when >= 0
        std::uint8_t useful = 0;  // 0..3
        std::uint16_t tag = 0;
    };
    static constexpr unsigned base_bits = 14;
    static constexpr unsigned table_bits = 10;
    static constexpr unsigned history_capacity = 2048;

    unsigned history_bit(unsigned back) const;
    void push_history(std::uint64_t address, bool taken);

    std::vector<std::int8_t> base_;  // two-bit counters, -2..1
    std::array<std::vector<entry>, tables> table_;
    std::array<unsigned, tables> length_{};
    std::array<unsigned, tables> tag_bits_{};
    std::array<folded_history, tables> index_fold_;
    std::array<folded_history, tables> tag_fold_a_;
    std::array<folded_history, tables> tag_fold_b_;
    std::vector<std::uint8_t> history_;  // a ring of outcomes
    unsigned history_head_ = 0;
    std::uint32_t path_ = 0;
    int use_alternate_ = 0;  // -8..7: new entries defer to the alternate
    std::uint32_t random_ = 0x2545F491u;
    std::uint64_t branches_ = 0;
};

class gshare_predictor {
  public:
    static constexpr unsigned index_bits = 16;
    static constexpr unsigned history_length = 32;
    gshare_predictor() : counters_(std::size_t{1} << index_bits, 0) {}
    bool mispredicted(std::uint64_t address, bool taken);

  private:
    std::vector<std::int8_t> counters_;  // -2..1
    std::uint64_t history_ = 0;
};

}  // namespace gifimport_bench
