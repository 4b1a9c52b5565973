#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Whether a video input with the virtual camera's friendly name is listed by the system. Where the
// virtual camera is the loopback module, whether a loopback node carries our name.
bool isSoftcamVisible();

// Whether registering means loading the loopback kernel module (Linux) rather than registering the
// filter DLLs.
bool softcamRegistrationLoadsModule();
// The module's elevated load, program first: fixed words, nothing from settings or users.
QStringList loopbackModuleCommand();

// What start-up does: registers the filter DLLs, or, where the virtual camera is the loopback
// module, only checks that it is there and says in the log how to load it, since loading takes a
// password. A filter that needs no registration (the simulated rig's stand-in) is only noted.
// True when the virtual camera is usable.
bool registerSoftcamAtStartup();

// Registers the 64-bit and then the 32-bit virtual-camera filter with the system and checks the
// result against the device list. Empty paths make it look for the DLLs beside the executable.
// Empties the registration log first. Blocks the calling thread while regsvr32 runs (up to 10 s
// each). Where the virtual camera is the loopback module, loads it through pkexec instead (the
// paths are not used) and waits for that as long.
bool registerSoftcam(const QString &x64DllPath = QString(), const QString &x32DllPath = QString());

// Unregisters both filters; true when either run succeeded (with a 32-bit DLL), else the 64-bit
// result. Leaves the registration log as it is. The loopback module is left loaded: false.
bool unregisterSoftcam(const QString &x64DllPath = QString(), const QString &x32DllPath = QString());

// Native path of the first filter DLL of one architecture beside the executable, or empty.
QString findSoftcamDll(bool x64);

// Runs regsvr32 (elevated, hidden) on one DLL and waits for it at most 10 s; true when it ended
// with exit code 0, or started without a process handle to wait on.
bool runRegsvr32(const QString &dllPath, bool unregister, bool x32);

// What decided the last registration where the virtual camera is the loopback module, for the
// window to explain in the interface language: None when the virtual camera can be written.
enum class LoopbackRepairCause {
    None,
    PkexecMissing,        // no pkexec on the search path
    PkexecNotStarted,     // pkexec did not start
    PkexecTimedOut,       // pkexec did not end in time (a password prompt left open)
    Refused,              // the administrator's password was refused or the prompt dismissed
    ModuleMissing,        // the module is not installed for the running kernel
    ModprobeFailed,       // modprobe failed for another reason
    LoadedUnderOtherName, // loaded, but no node carries our name
    WrittenElsewhere,     // our node is written by another program
    NeedsReload,          // our node offers neither side: the module has to be reloaded
    NoPermission,         // our node is there, but this user may not open it
    Busy,                 // our node is there, but has as many openers as the module allows
};
// What would stop the repair's load as the machine shows it now, in the order of mending, found
// without starting anything: a module loaded under another label, a module not installed for the
// running kernel, no pkexec. Empty where our node is there or nothing is known to stand in the way.
QList<LoopbackRepairCause> loopbackLoadObstacles();
// The first of the causes below; None when there is none.
LoopbackRepairCause loopbackRepairCause();
// Every cause that held, in the order in which they have to be mended.
QList<LoopbackRepairCause> loopbackRepairCauses();
// What the last successful registration did, for the window to say: the filter DLLs registered,
// the loopback module loaded with our label now or found loaded so already (modprobe, when it
// ran, changed nothing), or nothing to register (the stand-in filter lives in this process).
enum class SoftcamRegistrationDone { FiltersRegistered, LoopbackModuleLoaded, LoopbackModuleWasLoaded, NothingToRegister };
SoftcamRegistrationDone softcamRegistrationDone();

// The terminal command that loads the module the way the repair does, without pkexec.
QString loopbackSudoCommand();

// The lines of the last registration, as the log writes them. GUI thread only.
const QStringList &softcamRegistrationLog();
// The same lines in the interface language at the time they were written, for the user to read
// when the registration failed.
const QStringList &softcamRegistrationLogShown();
void appendSoftcamRegistrationLog(const QString &line);
void clearSoftcamRegistrationLog();
