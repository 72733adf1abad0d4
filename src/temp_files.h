// The hidden temporary files of the writers in progress, removed when a signal ends the run.
#ifndef TAVREL_TEMP_FILES_H
#define TAVREL_TEMP_FILES_H

namespace tavrel {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every temporary file that is registered,
// then end the process as the signal would have. A signal the process ignores stays ignored.
// For the program: a library inside another program leaves that program's signals alone.
void remove_temporary_files_on_signals();

// path (a name ready before the file is written) is removed if a signal ends the run; false
// where every place is taken, when the file is not removed
bool register_temporary_file(const char *path);

// path is no longer the registry's to remove
void unregister_temporary_file(const char *path);

}  // namespace tavrel

#endif  // TAVREL_TEMP_FILES_H
