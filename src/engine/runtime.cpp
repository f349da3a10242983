// The engine's access to ONNX Runtime: the API table, statuses, an environment without telemetry,
// sessions from UTF-8 paths.
#include "engine/runtime.h"

#include <cstdlib>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {
const OrtApi *g_ort = nullptr;  // fetched once; the same table for every engine
}  // namespace

const OrtApi *get_ort_api() {
  if (!g_ort) g_ort = OrtGetApiBase()->GetApi(qv::kOrtApiVersion);
  return g_ort;
}

qv::status ort_failure(const char *label, OrtStatus *status) {
  if (!status) return qv::status();
  const OrtApi *ort = get_ort_api();
  const char *message = ort->GetErrorMessage(status);
  qv::status failure =
      qv::status::failure("%s: %s", label, message ? message : "unknown ORT error");
  ort->ReleaseStatus(status);
  return failure;
}

void ort_ignore(OrtStatus *status) {
  if (status) get_ort_api()->ReleaseStatus(status);
}

// The Linux runtime starts a usage-telemetry service with its first environment: a thread that
// lives until the process exits, a device id and an event queue under ~/.cache, and uploads of
// the host's executable path, machine and errors to a collector. A library inside someone else's
// voice chat must not do that on their behalf. The runtime reads ORT_DISABLE_TELEMETRY when it
// makes that first environment, so it is set (once, and never over a value the host chose)
// before then; the environment's own telemetry events are switched off as well, which is also
// the switch the Windows runtime has.
namespace {
void keep_runtime_telemetry_off() {
#if !defined(_WIN32)
  static std::once_flag once;
  std::call_once(once, [] { setenv("ORT_DISABLE_TELEMETRY", "1", 0); });
#endif
}
}  // namespace

qv::status create_env(const char *log_id, OrtEnv **env) {
  keep_runtime_telemetry_off();
  const OrtApi *ort = get_ort_api();
  qv::status made =
      ort_failure("CreateEnv", ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, log_id, env));
  if (made.ok()) ort_ignore(ort->DisableTelemetryEvents(*env));
  return made;
}

qv::status create_session(OrtEnv *env, const char *path, OrtSessionOptions *options,
                          OrtSession **session) {
#if defined(_WIN32)
  wchar_t wide_path[qv::kPathSize];
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide_path, static_cast<int>(qv::kPathSize)) == 0)
    return qv::status::failure("Bad path encoding: %s", path);
  const ORTCHAR_T *model_path = wide_path;
#else
  const ORTCHAR_T *model_path = path;  // the runtime takes UTF-8 paths here
#endif
  return ort_failure("CreateSession",
                     get_ort_api()->CreateSession(env, model_path, options, session));
}
