#pragma once

// The stub engine module's script and call log, for the tests that drive it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*StubOcrPollHook)(void* context);

void StubOcr_Reset(void);
// Keys: init, svrCreate, imgLoad, start, save (results), stateEnd (the state
// query's value once done), runningPolls (state queries answered "running";
// -1: until the cancel call).
void StubOcr_Set(const char* key, int32_t value);
// Values answered by the progress queries in turn; the last one repeats.
void StubOcr_SetProgress(const int32_t* values, int32_t count);
// Called on every progress query, on the caller's thread.
void StubOcr_SetPollHook(StubOcrPollHook hook, void* context);
// One line per call, state and progress queries left out.
const char* StubOcr_Log(void);

#ifdef __cplusplus
}
#endif
