/* The simulated hardware library's own exports, beside the 29 hardware
 * operations: opening the machine named by TVK_SIM_MACHINE, closing it, and
 * reading its counters. Plain C so that tests and benchmarks can look the
 * functions up by name. */
#ifndef TVK_SIM_TVKSIM_H
#define TVK_SIM_TVKSIM_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(TVK_SIM_BUILDING_LIBRARY)
#define TVK_SIM_API __declspec(dllexport)
#else
#define TVK_SIM_API
#endif
#else
#define TVK_SIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Counters of one PCI function, or of the whole machine. */
typedef struct TvkSimStats {
  uint64_t configAccesses; /* configuration reads and writes */
  uint64_t registerReads;  /* reads of the register window */
  uint64_t registerWrites; /* writes of the register window */
  uint64_t virtualTimeNs;  /* the machine's virtual clock */
} TvkSimStats;

/* Location that asks tvkSimStats for the totals of the whole machine,
 * including configuration accesses to empty locations. */
#define TVK_SIM_ALL_LOCATIONS 0xFFFFFFFFu

/* Loads the machine file named by TVK_SIM_MACHINE. Returns 1, at once when a
 * machine is already open; or writes one line naming the file and the fault
 * to standard error and returns 0. Every erase and program of a board's flash
 * part is written to its image file before the part reports ready. */
TVK_SIM_API int tvkSimOpen(void);
/* Drops the machine (its images hold every change already) after writing
 * the report that TVK_SIM_REPORT asks for. Returns 1. */
TVK_SIM_API int tvkSimClose(void);
/* Fills *out for the function at `location` (or TVK_SIM_ALL_LOCATIONS) and
 * returns 1; returns 0 when no machine is open or nothing is there. */
TVK_SIM_API int tvkSimStats(uint32_t location, TvkSimStats* out);

typedef int (*TvkSimOpenFn)(void);
typedef int (*TvkSimCloseFn)(void);
typedef int (*TvkSimStatsFn)(uint32_t, TvkSimStats*);

#ifdef __cplusplus
}
#endif

#endif
