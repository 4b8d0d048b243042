#pragma once
// Start-up and shutdown of the servers, called by the application shell from the
// thread that runs its message loop.
#include <string>

// Fixes the path of "httpd.config" (the argument, else the registry's
// "Configuration Directory" + "httpd.config"), starts the servers thread and waits
// for it up to one second. Failures go to the event log.
void StartServers(std::string path);
// "httpd.config" in the folder that the registry's "Configuration Directory" names,
// with or without a separator at its end.
std::string HttpdConfigPathIn(const std::wstring& configurationDirectory);
// Interrupts the servers thread and waits for it to end, up to a limit. The thread
// ends once the servers have been destroyed and every camera release handed to the
// system's pool has run.
void StopServers();

// "http://address:port/", built at the first call and kept for the process's life.
const wchar_t* GetWebInterfaceUrl();
// 0: "httpd.config", 1: the DVR servers file, 2: the web users file, else empty.
// Valid until the next call.
const wchar_t* GetConfigFilePath(int which);
