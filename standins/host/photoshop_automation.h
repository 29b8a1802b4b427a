// The stand-in host's automation, served as Photoshop serves its own: class objects registered
// for the host's process from its main thread, a single-threaded apartment, so that every call
// from outside waits in that thread's message queue until the host pumps messages. A message
// filter turns calls away when the host is busy.
//
// Configured through the environment the host was started with:
//   KX_STANDIN_PROGIDS   comma-separated ProgIDs that are registered, or "*" for all
//   KX_STANDIN_DOCUMENT  "1" when a document is open
//   KX_STANDIN_JS_FAILS  "1" when every DoJavaScriptFile call raises an error
//   KX_STANDIN_SAVE_MS   how long a save takes, in milliseconds, with the thread held
//   KX_STANDIN_BUSY      "1" to turn every incoming call away (SERVERCALL_REJECTED), as a
//                        host does while a modal dialog is open. Calls that reach the host
//                        while it is inside a plug-in call are always turned away.
//   KX_STANDIN_BUSY_MS   turns every incoming call away until this many milliseconds after
//                        it started serving, then serves them
//   KX_STANDIN_SCRIPT_ENGINE  a folder where tests/tools/script_engine.mjs runs the scripts
//                        under node against a model of the host's documents: each script
//                        is handed to it there and its value or error is the call's
// Records in KX_STANDIN_STATE (UTF-8 text):
//   photoshop.log   a line per script run: "saved PATH", "ERR_NO_DOC", "ran" (a script other
//                   than the export) or "error: WHY"; "rejected busy" or "rejected in call N"
//                   for a call turned away
//   automation.log  a line per DoJavaScriptFile: "outside plug-in calls" or "in call N"
//   arguments.log   a line per DoJavaScriptFile: what came after the path,
//                   "arguments=WHAT mode=WHAT" (each "none", "empty", "missing", "array" or
//                   the number given)
//   ran_N.jsx       a copy of each JSX file run
#pragma once

#include <string>

namespace standin {

// Writes every ProgID and its class into HKLM\Software\Classes, as an installer would, with
// no CurVer and no registered server: every version running, none to be started.
bool RegisterAutomationNames(std::string& why);

// Registers the message filter and the class objects on the calling thread, which must have
// entered a single-threaded apartment.
bool StartAutomation(std::string& why);
void StopAutomation();

// Which plug-in call the host is inside, 0 for none.
void SetPluginCall(int call);

}  // namespace standin
