// The few libpq calls the PostgreSQL peer benchmarks use, opened at run
// time (libpq.so.5) so that the benchmarks build and run without it; the
// peers are skipped when it is missing.
//
// One object per thread or process; a connection is the caller's to
// finish.
#ifndef BENCH_LIBPQ_H
#define BENCH_LIBPQ_H

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace bench_libpq {

struct LibPq {
    void* handle = nullptr;
    void* (*connectdb)(const char*) = nullptr;
    int (*status)(const void*) = nullptr;
    void* (*exec)(void*, const char*) = nullptr;
    void* (*execParams)(void*, const char*, int, const unsigned*, const char* const*, const int*, const int*,
                        int) = nullptr;
    int (*resultStatus)(const void*) = nullptr;
    int (*ntuples)(const void*) = nullptr;
    char* (*getvalue)(const void*, int, int) = nullptr;
    void (*clear)(void*) = nullptr;
    void (*finish)(void*) = nullptr;
    int (*putCopyData)(void*, const char*, int) = nullptr;
    int (*putCopyEnd)(void*, const char*) = nullptr;
    void* (*getResult)(void*) = nullptr;
    char* (*errorMessage)(const void*) = nullptr;

    bool open() {
        handle = dlopen("libpq.so.5", RTLD_NOW);
        if (handle == nullptr)
            return false;
        auto sym = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            return fn != nullptr;
        };
        return sym(connectdb, "PQconnectdb") && sym(status, "PQstatus") && sym(exec, "PQexec") &&
               sym(execParams, "PQexecParams") && sym(resultStatus, "PQresultStatus") &&
               sym(ntuples, "PQntuples") && sym(getvalue, "PQgetvalue") && sym(clear, "PQclear") &&
               sym(finish, "PQfinish") && sym(putCopyData, "PQputCopyData") && sym(putCopyEnd, "PQputCopyEnd") &&
               sym(getResult, "PQgetResult") && sym(errorMessage, "PQerrorMessage");
    }
    // Runs a statement; false (with the message) when it fails.
    bool run(void* conn, const char* sql, std::string* err) {
        void* r = exec(conn, sql);
        int s = resultStatus(r);
        clear(r);
        // PGRES_COMMAND_OK 1, PGRES_TUPLES_OK 2, PGRES_COPY_IN 4
        if (s == 1 || s == 2 || s == 4)
            return true;
        *err = errorMessage(conn);
        return false;
    }
    // A connection to the private server whose socket directory the
    // environment variable `socket_var` names (its script sets it); null
    // with the reason in `err`.
    void* connect(const char* socket_var, const char* script, std::string* err) {
        const char* dir = getenv(socket_var);
        if (dir == nullptr || *dir == 0) {
            *err = std::string(socket_var) + " not set (see " + script + ")";
            return nullptr;
        }
        if (handle == nullptr && !open()) {
            *err = "libpq.so.5 not found";
            return nullptr;
        }
        std::string conninfo = std::string("host=") + dir + " dbname=postgres user=postgres";
        void* conn = connectdb(conninfo.c_str());
        if (status(conn) != 0) {
            *err = errorMessage(conn);
            finish(conn);
            return nullptr;
        }
        return conn;
    }
};

}  // namespace bench_libpq

#endif
