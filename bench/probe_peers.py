"""The peers the deliveries probe runs the program against, all on 127.0.0.1: raw printers, IPP
printers of our own and CUPS's ippeveprinter, and LD_PRELOAD shims that make a folder slow or
hang."""
import os, re, shutil, socket, struct, subprocess, tempfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def wait_until(pred, secs):
    end = time.monotonic() + secs
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


class RawPrinter:
    """A raw printer: records what every connection brought, in the order the connections ended.
    `one_at_a_time` serves a connection at a time behind a backlog of 5 (or `backlog`), busy
    `busy` seconds after each; `rate` bytes a second limits its reading. `discard` throws every
    job away unread: "reset" resets each connection as it accepts it (SO_LINGER 0), a number of
    seconds closes each that long after accepting it."""

    def __init__(self, one_at_a_time=False, busy=0.0, rate=0, backlog=None, discard=None):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(backlog if backlog is not None else 5 if one_at_a_time else 1024)
        self.port = self.sock.getsockname()[1]
        self.got, self.times, self.lock = [], [], threading.Lock()
        self.accepted = 0
        self.one, self.busy, self.rate, self.discard = one_at_a_time, busy, rate, discard
        threading.Thread(target=self.accept, daemon=True).start()

    def throw_away(self, c):
        if self.discard == "reset":
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            time.sleep(self.discard)
        c.close()

    def accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            # Connections to one printer are made one after another: the order they are accepted
            # in is the order they were sent.
            seq = self.accepted
            self.accepted += 1
            if self.discard is not None:
                threading.Thread(target=self.throw_away, args=(c,), daemon=True).start()
            elif self.one:
                self.serve(c, seq)
                time.sleep(self.busy)
            else:
                threading.Thread(target=self.serve, args=(c, seq), daemon=True).start()

    def serve(self, c, seq):
        data = b""
        while True:
            b = c.recv(1024 if self.rate else 65536)
            if not b:
                break
            data += b
            if self.rate:
                time.sleep(len(b) / self.rate)
        c.close()
        with self.lock:
            for m in re.finditer(rb"\^XA.*?\^XZ", data, re.S):
                self.got.append((seq, len(self.got), m.group(0)))
                self.times.append(time.monotonic())

    @property
    def jobs(self):
        with self.lock:
            return [j for _, _, j in sorted(self.got)]

    def count(self):
        with self.lock:
            return len(self.got)

    def close(self):
        self.sock.close()


def serve(handler):
    """An HTTP server on 127.0.0.1 with the handler, serving on threads of its own."""
    srv = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    srv.daemon_threads = True
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


def silent_ipp():
    """An IPP printer that reads each request and never answers."""
    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            time.sleep(3600)

        def log_message(self, *a):
            pass
    return serve(Handler)


def slow_ipp(delay):
    """An IPP printer that takes each Print-Job and answers it after `delay` seconds."""
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            time.sleep(delay)
            answer = bytes([2, 0, 0, 0]) + body[4:8] + bytes([3])
            self.send_response(200)
            self.send_header("Content-Type", "application/ipp")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *a):
            pass
    return serve(Handler)


SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>
int rename(const char *a, const char *b) {
    static int (*real)(const char *, const char *);
    if (!real) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    if (strstr(b, "/saved/")) sleep(1);
    return real(a, b);
}
"""


class IPPEve:
    """CUPS's ippeveprinter on 127.0.0.1 and a port of its own, offering `formats`, with its own
    processing unless `command` is given, keeping every document it takes in its spool folder; it
    needs a message bus of its own."""

    def __init__(self, command=None, formats="application/pdf,image/png"):
        self.dir = tempfile.mkdtemp(prefix="ostrelle-ippeve-")
        os.makedirs(self.dir + "/spool")
        log = open(self.dir + "/log.txt", "wb")
        bus = self.dir + "/bus"
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--address=unix:path=" + bus, "--nofork",
                                     "--nopidfile"], stdout=log, stderr=log)
        wait_until(lambda: os.path.exists(bus), 5)
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        args = ["ippeveprinter", "-n", "localhost", "-p", str(self.port), "-r", "off", "-k", "-d",
                self.dir + "/spool", "-f", formats]
        if command:
            args += ["-c", command]
        self.proc = subprocess.Popen(args + ["Ostrelle Probe Printer"], stdout=log, stderr=log,
                                     env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + bus))

        def accepting():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        if not wait_until(accepting, 10):
            raise RuntimeError("ippeveprinter did not start: " + open(self.dir + "/log.txt").read())

    def documents(self):
        """The documents it took: their spool names, "<job id>-<job name>.<ext>"."""
        out = []
        for d, _, fs in os.walk(self.dir + "/spool"):
            out += [f for f in fs if not f.endswith(".prn")]
        return out

    def close(self):
        for p in (self.proc, self.bus):
            p.terminate()
            p.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


HANG = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
// The folder in OSTRELLE_PROBE_HANG hangs like a dead network share: asking about it never ends.
static int hangs(const char *path) {
    const char *h = getenv("OSTRELLE_PROBE_HANG");
    if (h && path && strncmp(path, h, strlen(h)) == 0) {
        for (;;) sleep(3600);
    }
    return 0;
}
#define REAL(fn) static __typeof__(fn) *real; if (!real) real = (__typeof__(fn) *)dlsym(RTLD_NEXT, #fn)
int stat(const char *p, struct stat *st) { hangs(p); REAL(stat); return real(p, st); }
int lstat(const char *p, struct stat *st) { hangs(p); REAL(lstat); return real(p, st); }
int fstatat(int d, const char *p, struct stat *st, int f) { hangs(p); REAL(fstatat); return real(d, p, st, f); }
int statx(int d, const char *p, int f, unsigned m, struct statx *st) { hangs(p); REAL(statx); return real(d, p, f, m, st); }
int access(const char *p, int m) { hangs(p); REAL(access); return real(p, m); }
"""


def shim(source, name):
    """Builds the C source as a preloadable library; returns its path."""
    work = tempfile.mkdtemp(prefix="ostrelle-shim-")
    open(f"{work}/{name}.c", "w").write(source)
    subprocess.run(["gcc", "-shared", "-fPIC", "-o", f"{work}/{name}.so", f"{work}/{name}.c", "-ldl"], check=True)
    return f"{work}/{name}.so"
