#!/usr/bin/env python3
"""Large jobs against the real program, started as a user would in a private account, without a
display (the browser door): a 64 MiB open format and 64 MiB of repeated ^GB (rounded or not) and
^GC (time until the job is done, peak resident size), then 500 jobs of 4 MiB and "Clear all" (resident size before, with the
full history, and after). Usage: program_memory.py PROGRAM. Traffic goes to 127.0.0.1 only."""
import json, os, re, socket, sqlite3, subprocess, sys, tempfile, time, urllib.request

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def accepts(port):
    """Whether something on 127.0.0.1 takes connections on port."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False

def status_kb(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key):
            return int(line.split()[1])
    return 0

def start(program, settings_change=None, extra_env=None):
    """Starts the program headless in a fresh account with its print server on a free port, with
    `extra_env` added to its environment. Returns (process, print port, call(method, args),
    temporary folder)."""
    tmp = tempfile.mkdtemp(prefix="ostrelle-mem-")
    env = {"PATH": "/usr/bin:/bin", "HOME": tmp + "/home", "XDG_CONFIG_HOME": tmp + "/home/.config",
           "XDG_RUNTIME_DIR": tmp + "/run", "XDG_DATA_HOME": tmp + "/home/.local/share",
           "XDG_DATA_DIRS": tmp + "/none", "DBUS_SESSION_BUS_ADDRESS": "disabled:", "NO_AT_BRIDGE": "1",
           "LANG": "C.UTF-8"}
    os.makedirs(env["HOME"]); os.makedirs(tmp + "/run", mode=0o700)
    # A first start writes the default settings; the print server then goes on a free port.
    first = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    launch = tmp + "/run/ostrelle-open.html"
    for _ in range(400):
        if os.path.exists(launch): break
        time.sleep(0.05)
    first.terminate(); first.wait(20)
    dbs = [os.path.join(d, f) for d, _, fs in os.walk(env["XDG_CONFIG_HOME"]) for f in fs if f == "Ostrelle.db"]
    db = sqlite3.connect(dbs[0])
    settings = json.loads(db.execute("SELECT data FROM app_settings WHERE id = 1").fetchone()[0])
    port = free_port()
    settings.update(port=port, autoStartServer=True)
    if settings_change:
        settings_change(settings, tmp)
    db.execute("UPDATE app_settings SET data = ? WHERE id = 1", (json.dumps(settings),)); db.commit(); db.close()
    if os.path.exists(launch):
        os.remove(launch)

    proc = subprocess.Popen([program], env=dict(env, **(extra_env or {})), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for _ in range(400):
        if os.path.exists(launch): break
        time.sleep(0.05)
    m = re.search(r"http://127\.0\.0\.1:(\d+)/launch\?code=([0-9a-f]{64})", open(launch).read())
    door = int(m.group(1))
    opener = urllib.request.build_opener()
    r = opener.open(f"http://127.0.0.1:{door}/launch?code={m.group(2)}")
    # The page hands the session on in a header of every call, as the app's script does.
    session = re.search(r'<meta name="ostrelle-session" content="([0-9a-f]{64})">', r.read().decode()).group(1)

    def call(method, args=()):
        req = urllib.request.Request(f"http://127.0.0.1:{door}/api/call", data=json.dumps({"method": method, "args": list(args)}).encode(),
                                     headers={"X-Ostrelle-Session": session, "Origin": f"http://127.0.0.1:{door}", "X-Ostrelle-Call": "1",
                                              "Content-Type": "application/json"})
        return json.loads(opener.open(req, timeout=600).read())["result"]

    call.door = door
    call.session = session
    return proc, port, call, tmp


def main(program):
    proc, port, call, tmp = start(program)

    def jobs():
        return call("Stats")["jobs"]

    def send(job, times=1):
        want = jobs() + times
        for _ in range(times):
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(job)
        while jobs() < want:
            time.sleep(0.01)

    send(b"^XA^FO50,50^A0N,40^FDwarm up^FS^XZ")
    print(f"program {program}, pid {proc.pid}, load {os.getloadavg()}")
    big = 64 << 20
    boxes = b"^XA^FO0,0" + b"^GB8000,8000,1,B,8" * ((big - 24) // 18) + b"^FS^XZ"
    frames = b"^XA^FO0,0" + b"^GB8000,8000,1,B,0" * ((big - 24) // 18) + b"^FS^XZ"
    circles = b"^XA^FO0,0" + b"^GC100,3" * ((big - 24) // 8) + b"^FS^XZ"
    for name, job in [("64 MiB open format", b"^XA^FD" + b"A" * (big - 6)), ("64 MiB of repeated ^GB", boxes),
                      ("64 MiB of repeated ^GB without rounding", frames), ("64 MiB of repeated ^GC", circles)]:
        for rep in range(3):
            before = status_kb(proc.pid, "VmRSS:")
            open(f"/proc/{proc.pid}/clear_refs", "w").write("5")
            start = time.monotonic()
            send(job)
            secs = time.monotonic() - start
            peak = status_kb(proc.pid, "VmHWM:")
            print(f"{name}: {secs:.2f} s, peak growth {(peak - before) / 1024:.0f} MB (goal under 2 s, under {8 * len(job) / 2**20:.0f} MB)")
    call("ClearLabels")
    time.sleep(1)
    start_rss = status_kb(proc.pid, "VmRSS:")
    job = b"^XA^FO50,50^GB700,1100,4^FS^FO100,400^A0N,40^FDSHIP TO^FS^FX"
    job = job + b"x" * ((4 << 20) - 3 - len(job)) + b"^XZ"
    t = time.monotonic()
    for _ in range(10):
        send(job, 50)
    full = status_kb(proc.pid, "VmRSS:")
    call("ClearLabels")
    time.sleep(2)
    after = status_kb(proc.pid, "VmRSS:")
    print(f"500 jobs of 4 MiB in {time.monotonic() - t:.0f} s: RSS {start_rss / 1024:.0f} MB before, {full / 1024:.0f} MB with the full history "
          f"(200 jobs' ZPL, {200 * len(job) / 2**20:.0f} MiB), {after / 1024:.0f} MB after Clear all")
    proc.terminate(); proc.wait(30)

if __name__ == "__main__":
    main(sys.argv[1])
