/* A qemu-user TCG plug-in that counts the instructions a program executes,
 * and its loads and stores, for the counting mode of tools/bench.sh:
 *
 *   qemu-aarch64 -plugin count_plugin.so,out=FILE[,range=START-END[,hist=FILE][,trace=FILE]]
 *       PROGRAM ARGS...
 *
 * At exit it writes "instructions N loads N stores N" to FILE (to qemu's log,
 * standard error by default, without out=). Every count is added inline by
 * the translated code itself, so counting costs the program little time.
 * With range= (hexadecimal addresses, END excluded) only the instructions in
 * it count, those of one function, say; for aarch64 the line then adds the
 * branches among them and their loads and stores through the stack pointer.
 * With hist= as well, each instruction in the range is counted on its own,
 * and at exit the file gets a line "ADDRESS COUNT" (hexadecimal, decimal)
 * for each one that ran: where a function's instructions go.
 * With trace= as well, every run of a translated block that starts in the
 * range appends two little-endian 32-bit words to the file: the offsets from
 * START of its first instruction and of the byte after its last (its end
 * clipped to END). qemu ends a block at every branch, so the path through
 * the range, and with it each conditional branch's outcome (taken when the
 * next block does not start at the branch's end), can be read back from it
 * (bench/count/cycle_model.cpp). This one is a call per block run, not an
 * inline add, and eight bytes of file: for a 4096x2304 photo, 240 MB, and a
 * third more time than the range's inline counts.
 *
 * The plug-in interface of qemu 7.2 (version 1), which Debian ships without
 * its header: the few declarations used here, as that version defines them. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;

typedef struct qemu_info_t {
    const char* target_name;
    struct {
        int min;
        int cur;
    } version;
    bool system_emulation;
    union {
        struct {
            int smp_vcpus;
            int max_vcpus;
        } system;
    };
} qemu_info_t;

struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_mem_rw { QEMU_PLUGIN_MEM_R = 1, QEMU_PLUGIN_MEM_W, QEMU_PLUGIN_MEM_RW };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_vcpu_mem_inline(struct qemu_plugin_insn* insn, enum qemu_plugin_mem_rw rw,
                                          enum qemu_plugin_op op, void* ptr, uint64_t imm);
void qemu_plugin_register_vcpu_insn_exec_inline(struct qemu_plugin_insn* insn,
                                                enum qemu_plugin_op op, void* ptr, uint64_t imm);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
const void* qemu_plugin_insn_data(const struct qemu_plugin_insn* insn);
size_t qemu_plugin_insn_size(const struct qemu_plugin_insn* insn);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn* insn);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

PLUGIN_EXPORT int qemu_plugin_version = 1;

/* One set of counters for all threads: an inline add is not atomic, so two
 * threads counting at once could lose a count. The programs measured decode
 * on one thread, and the start-up that other threads share drops out of the
 * difference tools/bench.sh takes between runs. */
static uint64_t instructions;
/* qemu 7.2 tests the inline memory filter against its flags one off: a
 * counter filtered for reads sees the stores only, one filtered for writes
 * every access. Asked so, they give stores and all accesses (checked on a loop
 * of one load and one store per iteration, by count.sh before it counts). */
static uint64_t stores_seen_as_reads;
static uint64_t accesses_seen_as_writes;
static char out_path[4096];
/* With a range: only its instructions, and the aarch64 classes below. */
static bool ranged;
static bool aarch64;
static uint64_t range_start, range_end;
static uint64_t branches;
static uint64_t stack_stores_seen_as_reads;
static uint64_t stack_accesses_seen_as_writes;
/* With hist=: one counter per byte address of the range, since x86-64
 * instructions start at any byte. */
static char hist_path[4096];
static uint64_t* per_address;
/* With trace=: the file and the records not yet written to it. */
static FILE* trace;
static uint32_t trace_buffer[1 << 16];
static size_t trace_used;
static bool trace_failed;

/* Any branch: B, BL, B.cond, CBZ/CBNZ, TBZ/TBNZ, BR/BLR/RET. */
static bool is_aarch64_branch(uint32_t insn) {
    return (insn & 0x7C000000u) == 0x14000000u || (insn & 0xFF000010u) == 0x54000000u ||
           (insn & 0x7E000000u) == 0x34000000u || (insn & 0x7E000000u) == 0x36000000u ||
           (insn & 0xFE000000u) == 0xD6000000u;
}

/* A load or store whose base register is the stack pointer: the loads and
 * stores group (bit 27 set, bit 25 clear) but for literal loads, which have
 * no base register, with Rn (bits 5 to 9) = 31. */
static bool is_aarch64_stack_access(uint32_t insn) {
    return (insn & 0x0A000000u) == 0x08000000u && (insn & 0x3B000000u) != 0x18000000u &&
           ((insn >> 5) & 31u) == 31u;
}

static void count_accesses(struct qemu_plugin_insn* insn, uint64_t* stores, uint64_t* all) {
    qemu_plugin_register_vcpu_mem_inline(insn, QEMU_PLUGIN_MEM_R, QEMU_PLUGIN_INLINE_ADD_U64,
                                         stores, 1);
    qemu_plugin_register_vcpu_mem_inline(insn, QEMU_PLUGIN_MEM_W, QEMU_PLUGIN_INLINE_ADD_U64, all,
                                         1);
}

static void flush_trace(void) {
    if (trace_used != 0 &&
        fwrite(trace_buffer, sizeof trace_buffer[0], trace_used, trace) != trace_used)
        trace_failed = true;
    trace_used = 0;
}

/* The block's two offsets travel in the callback's own pointer. */
static void on_block_run(unsigned int vcpu_index, void* userdata) {
    (void)vcpu_index;
    const uint64_t offsets = (uint64_t)(uintptr_t)userdata;
    if (trace_used + 2 > sizeof trace_buffer / sizeof trace_buffer[0])
        flush_trace();
    trace_buffer[trace_used++] = (uint32_t)(offsets >> 32);
    trace_buffer[trace_used++] = (uint32_t)offsets;
}

static void trace_block(struct qemu_plugin_tb* tb) {
    const size_t n = qemu_plugin_tb_n_insns(tb);
    const uint64_t start = qemu_plugin_tb_vaddr(tb);
    if (n == 0 || start < range_start || start >= range_end)
        return;
    const struct qemu_plugin_insn* last = qemu_plugin_tb_get_insn(tb, n - 1);
    uint64_t end = qemu_plugin_insn_vaddr(last) + qemu_plugin_insn_size(last);
    if (end > range_end)
        end = range_end;
    const uint64_t offsets = (start - range_start) << 32 | (end - range_start);
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block_run, QEMU_PLUGIN_CB_NO_REGS,
                                         (void*)(uintptr_t)offsets);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    if (trace != NULL)
        trace_block(tb);
    if (!ranged)
        qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &instructions, n);
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        if (ranged) {
            const uint64_t at = qemu_plugin_insn_vaddr(insn);
            if (at < range_start || at >= range_end)
                continue;
            qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                       &instructions, 1);
            if (per_address != NULL)
                qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                           &per_address[at - range_start], 1);
            if (aarch64 && qemu_plugin_insn_size(insn) == 4) {
                uint32_t word;
                memcpy(&word, qemu_plugin_insn_data(insn), 4);
                if (is_aarch64_branch(word))
                    qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                               &branches, 1);
                if (is_aarch64_stack_access(word))
                    count_accesses(insn, &stack_stores_seen_as_reads,
                                   &stack_accesses_seen_as_writes);
            }
        }
        count_accesses(insn, &stores_seen_as_reads, &accesses_seen_as_writes);
    }
}

static void on_exit(qemu_plugin_id_t id, void* userdata) {
    (void)id;
    (void)userdata;
    char line[256];
    int used = snprintf(line, sizeof line, "instructions %llu loads %llu stores %llu",
                        (unsigned long long)instructions,
                        (unsigned long long)(accesses_seen_as_writes - stores_seen_as_reads),
                        (unsigned long long)stores_seen_as_reads);
    if (ranged && aarch64 && used > 0) {
        used += snprintf(
            line + used, sizeof line - (size_t)used,
            " branches %llu stack_loads %llu stack_stores %llu", (unsigned long long)branches,
            (unsigned long long)(stack_accesses_seen_as_writes - stack_stores_seen_as_reads),
            (unsigned long long)stack_stores_seen_as_reads);
    }
    strcat(line, "\n");
    if (per_address != NULL) {
        FILE* hist = fopen(hist_path, "w");
        if (hist != NULL) {
            for (uint64_t i = 0; i < range_end - range_start; ++i) {
                if (per_address[i] != 0)
                    fprintf(hist, "%llx %llu\n", (unsigned long long)(range_start + i),
                            (unsigned long long)per_address[i]);
            }
            fclose(hist);
        }
    }
    if (trace != NULL) {
        flush_trace();
        if (fclose(trace) != 0 || trace_failed)
            strcpy(line, "trace not written\n");
        trace = NULL;
    }
    FILE* out = out_path[0] != '\0' ? fopen(out_path, "w") : NULL;
    if (out != NULL) {
        fputs(line, out);
        fclose(out);
    } else {
        qemu_plugin_outs(line);
    }
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                      char** argv) {
    aarch64 = strcmp(info->target_name, "aarch64") == 0;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof out_path) {
            strcpy(out_path, argv[i] + 4);
        } else if (strncmp(argv[i], "hist=", 5) == 0 && strlen(argv[i] + 5) < sizeof hist_path) {
            strcpy(hist_path, argv[i] + 5);
        } else if (strncmp(argv[i], "trace=", 6) == 0 && trace == NULL) {
            trace = fopen(argv[i] + 6, "wb");
            if (trace == NULL)
                return -1;
        } else if (strncmp(argv[i], "range=", 6) == 0) {
            unsigned long long start, end;
            if (sscanf(argv[i] + 6, "%llx-%llx", &start, &end) != 2 || start >= end)
                return -1;
            ranged = true;
            range_start = start;
            range_end = end;
        } else {
            return -1;
        }
    }
    /* Offsets travel as 32-bit words. */
    if (trace != NULL && (!ranged || range_end - range_start > UINT32_MAX))
        return -1;
    if (hist_path[0] != '\0') {
        /* A histogram needs a range, and one of a function's size. */
        if (!ranged || range_end - range_start > (UINT64_C(1) << 24))
            return -1;
        per_address = calloc(range_end - range_start, sizeof *per_address);
        if (per_address == NULL)
            return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_exit, NULL);
    return 0;
}
