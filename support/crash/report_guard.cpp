/*
 * Defines the per-thread flag CReportGuard sets while one report is written.
 */
#include "support/crash/report_guard.h"

thread_local bool CReportGuard::t_writing = false;
