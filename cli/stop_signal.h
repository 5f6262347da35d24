// Being asked to stop: Ctrl-C, a closed terminal, a plain kill (POSIX), or
// Ctrl-C, Ctrl-Break and a closed console window (Windows). The request is
// only noted; the work in progress asks StopRequested() between blocks,
// removes its temporary file, and the program then ends as the request
// would have ended it.
#ifndef VAMU_CLI_STOP_SIGNAL_H
#define VAMU_CLI_STOP_SIGNAL_H

namespace romtrim {

// Starts noting stop requests. A signal that the parent left ignored (as
// nohup leaves SIGHUP) stays ignored.
void CatchStopSignals();

// Whether a stop was asked for.
bool StopRequested();

// When a stop was asked for: ends the process as the request would have,
// once standard output and error are flushed. Returns otherwise.
void EndIfStopRequested();

}  // namespace romtrim

#endif  // VAMU_CLI_STOP_SIGNAL_H
