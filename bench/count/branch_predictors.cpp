/*
 * Replays conditional branches one per call through two predictor models: each call predicts,
 * compares with the real outcome, trains on it and returns whether the prediction missed. The
 * tagged model hashes the address with folded histories of growing length, probes all its tables,
 * and falls back to an untagged base table where no tag matches. Each model adds the outcome to
 * its history only at the end of the call, so branches must be fed in execution order.
 */
#include "branch_predictors.h"

#include <cmath>

namespace gifimport_bench {

namespace {

// Branch addresses: AArch64's are multiples of 4, x86-64's any byte; the
// mix keeps the low bits of both.
std::uint64_t mixed(std::uint64_t address) {
    return address ^ (address >> 2) ^ (address >> 5);
}

// Both bounds are inclusive. With -2 to 1 and taken meaning >= 0, a counter at 1 needs two
// not-taken outcomes (1, 0, -1) before its prediction flips.
void saturate(std::int8_t& counter, bool up, int low, int high) {
    if (up && counter < high)
        ++counter;
    else if (!up && counter > low)
        --counter;
}

}  // namespace

folded_history::folded_history(unsigned length, unsigned width) : length_(length), width_(width) {}

void folded_history::push(unsigned newest, unsigned oldest) {
    value_ = (value_ << 1) | newest;
    // Each push rotates the fold by one, so the outcome now leaving has reached bit length %
    // width, and a second xor there cancels it: bit 6 for length 6 and width 10.
    value_ ^= static_cast<std::uint32_t>(oldest) << (length_ % width_);
    // The bit shifted out at the top wraps round to bit 0; the mask then drops the original.
    value_ ^= value_ >> width_;
    value_ &= (std::uint32_t{1} << width_) - 1;
}

tage_predictor::tage_predictor()
    : base_(std::size_t{1} << base_bits, 0), history_(history_capacity, 0) {
    // Lengths from 4 to 640 outcomes, a geometric series; longer histories
    // get longer tags, since a false match there costs more.
    for (unsigned t = 0; t < tables; ++t) {
        // The exponent runs from 0 to 1 over the tables: t = 0 gives 4, t = 1 about 6.3, rounded
        // to 6, and the last 640.
        const double ratio = std::pow(640.0 / 4.0, static_cast<double>(t) / (tables - 1));
        length_[t] = static_cast<unsigned>(4.0 * ratio + 0.5);
        tag_bits_[t] = 8 + t / 2;
        table_[t].assign(std::size_t{1} << table_bits, entry{});
        index_fold_[t] = folded_history(length_[t], table_bits);
        tag_fold_a_[t] = folded_history(length_[t], tag_bits_[t]);
        // One bit narrower than the first fold, so histories that collide in one can still differ
        // in the other.
        tag_fold_b_[t] = folded_history(length_[t], tag_bits_[t] - 1);
    }
}

unsigned tage_predictor::history_bit(unsigned back) const {
    // 0 back is the newest outcome. The ring must hold more than the longest history, 640
    // outcomes, or the one leaving a fold would already be overwritten.
    return history_[(history_head_ + history_capacity - back) % history_capacity];
}

void tage_predictor::push_history(std::uint64_t address, bool taken) {
    history_head_ = (history_head_ + 1) % history_capacity;
    history_[history_head_] = taken ? 1 : 0;
    for (unsigned t = 0; t < tables; ++t) {
        // Read after the head has moved, so this is the outcome that has just dropped out of the
        // table's window.
        const unsigned oldest = history_bit(length_[t]);
        index_fold_[t].push(taken ? 1 : 0, oldest);
        tag_fold_a_[t].push(taken ? 1 : 0, oldest);
        tag_fold_b_[t].push(taken ? 1 : 0, oldest);
    }
    path_ = ((path_ << 1) | static_cast<std::uint32_t>(mixed(address) & 1)) & 0xFFFFu;
}

bool tage_predictor::mispredicted(std::uint64_t address, bool taken) {
    const std::uint64_t a = mixed(address);
    const std::uint32_t mask = (std::uint32_t{1} << table_bits) - 1;
    std::array<std::uint32_t, tables> index{};
    std::array<std::uint16_t, tables> tag{};
    // `tables` for none.
    unsigned provider = tables, alternate = tables;
    for (unsigned t = 0; t < tables; ++t) {
        // Short-history tables take no more path bits than outcomes: table 0 uses 4, and 16 is all
        // that path_ keeps.
        const unsigned path_bits = length_[t] < 16 ? length_[t] : 16;
        const std::uint32_t path = path_ & ((std::uint32_t{1} << path_bits) - 1);
        index[t] =
            static_cast<std::uint32_t>(a ^ (a >> (table_bits - t % 4)) ^ index_fold_[t].value() ^
                                       path ^ (path >> table_bits)) &
            mask;
        tag[t] = static_cast<std::uint16_t>(
            (a ^ tag_fold_a_[t].value() ^ (tag_fold_b_[t].value() << 1)) &
            ((std::uint32_t{1} << tag_bits_[t]) - 1));
    }
    // Searching from the longest history down, the first match becomes the provider and the second
    // the alternate; with a single match the base table is the alternate.
    for (unsigned t = tables; t-- > 0;) {
        if (table_[t][index[t]].tag == tag[t]) {
            if (provider == tables) {
                provider = t;
            } else {
                alternate = t;
                break;
            }
        }
    }
    std::int8_t& base = base_[a & ((std::uint64_t{1} << base_bits) - 1)];
    const bool base_prediction = base >= 0;
    const bool alternate_prediction =
        alternate < tables ? table_[alternate][index[alternate]].counter >= 0 : base_prediction;
    bool prediction = base_prediction;
    bool provider_prediction = base_prediction;
    bool provider_new = false;
    if (provider < tables) {
        const entry& e = table_[provider][index[provider]];
        provider_prediction = e.counter >= 0;
        // Weak in either direction and not yet proven useful: the state in which allocation leaves
        // an entry.
        provider_new = (e.counter == 0 || e.counter == -1) && e.useful == 0;
        prediction =
            provider_new && use_alternate_ >= 0 ? alternate_prediction : provider_prediction;
    }
    const bool wrong = prediction != taken;

    // A new entry that disagreed with the alternate teaches whom to trust.
    if (provider < tables && provider_new && provider_prediction != alternate_prediction) {
        std::int8_t trust = static_cast<std::int8_t>(use_alternate_);
        // The two predictions differ here, so exactly one was right, and the counter moves towards
        // it.
        saturate(trust, alternate_prediction == taken, -8, 7);
        use_alternate_ = trust;
    }
    // On a misprediction, one entry with a longer history than the provider's,
    // among those not useful; when all are, they age instead.
    const unsigned longer = provider == tables ? 0 : provider + 1;
    if (wrong && longer < tables) {
        unsigned chosen = tables;
        for (unsigned t = longer; t < tables; ++t) {
            if (table_[t][index[t]].useful == 0) {
                chosen = t;
                // Not always the shortest free one, as the paper advises.
                random_ ^= random_ << 13;
                random_ ^= random_ >> 17;
                random_ ^= random_ << 5;
                // The first free entry is kept half the time; otherwise the next free one is
                // taken, if there is one. The fixed seed makes runs repeatable.
                if ((random_ & 1) == 0 || t + 1 == tables)
                    break;
                for (unsigned u = t + 1; u < tables; ++u) {
                    if (table_[u][index[u]].useful == 0) {
                        chosen = u;
                        break;
                    }
                }
                break;
            }
        }
        if (chosen < tables) {
            entry& e = table_[chosen][index[chosen]];
            e.tag = tag[chosen];
            // Weakest state on the side of the outcome, so a single contrary outcome flips it.
            e.counter = taken ? 0 : -1;
            e.useful = 0;
        } else {
            for (unsigned t = longer; t < tables; ++t) {
                if (table_[t][index[t]].useful > 0)
                    --table_[t][index[t]].useful;
            }
        }
    }
    if (provider < tables) {
        entry& e = table_[provider][index[provider]];
        saturate(e.counter, taken, -4, 3);
        // Where both agree, the entry made no difference, so its usefulness stays as it is.
        if (provider_prediction != alternate_prediction) {
            if (provider_prediction == taken && e.useful < 3)
                ++e.useful;
            else if (provider_prediction != taken && e.useful > 0)
                --e.useful;
        }
        // A new entry still learning: the alternate learns as well.
        if (provider_new && alternate == tables)
            saturate(base, taken, -2, 1);
    } else {
        saturate(base, taken, -2, 1);
    }
    // The useful bits age, so that entries once useful make room again.
    if ((++branches_ & ((std::uint64_t{1} << 18) - 1)) == 0) {
        // Every 262,144 branches the values halve: 3 becomes 1, then 0, and the entry can be
        // replaced.
        for (auto& t : table_) {
            for (entry& e : t)
                e.useful >>= 1;
        }
    }
    // Must follow the lookups and training, which rely on the history as it was before this
    // branch.
    push_history(address, taken);
    return wrong;
}

bool gshare_predictor::mispredicted(std::uint64_t address, bool taken) {
    // Xors the older 16 outcomes onto the newer 16, so all 32 affect the index.
    const std::uint64_t folded = history_ ^ (history_ >> index_bits);
    const std::size_t index = static_cast<std::size_t>((mixed(address) ^ folded) &
                                                       ((std::uint64_t{1} << index_bits) - 1));
    std::int8_t& counter = counters_[index];
    const bool wrong = (counter >= 0) != taken;
    saturate(counter, taken, -2, 1);
    history_ = ((history_ << 1) | (taken ? 1 : 0)) & ((std::uint64_t{1} << history_length) - 1);
    return wrong;
}

}  // namespace gifimport_bench
