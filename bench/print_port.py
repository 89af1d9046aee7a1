#!/usr/bin/env python3
"""What hosts send to the print port of the real program, against what it records (started as
program_memory.py starts it, headless, in a private account). Usage: print_port.py PROGRAM [CASE...]
with the cases batch, order, held, large, many, burst (all by default). Traffic goes to 127.0.0.1
only.
- batch: 2000 distinct labels in one file on one connection, then 3000 written one by one on one
  connection: labels recorded, failures, and whether the jobs' bytes join up to what was sent.
- order: 5 runs of 100 jobs, each on its own connection closed before the next opens: inversions
  in the history and in the saved files.
- held: 1000 connections held open (half silent, half sending a blank every 5 s), then "~HS" on a
  new connection (time to the answer) and a label (time until it is recorded), five times.
- large: the worker busy with three jobs of 10 MiB of Code 128 data, then twelve hosts each
  sending one 30 MiB "~DG" job and a format that recalls it: jobs recorded for the twelve.
- many: 200 connections at once, 100 jobs each: labels recorded.
- burst: 64 hosts send 2000 one-job connections at once while another asks "~HS" on a fresh
  connection every 50 ms, as hosts do: the slowest answer (goal 50 ms), and the jobs recorded
  (the asking host's own "~HS" jobs among them). The asking host is a process of its own, so
  that it does not wait for the sending hosts' threads to let it run."""
import multiprocessing, os, re, resource, socket, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_memory import start


def label(text):
    return b"^XA^FO20,20^A0N,30,30^FD" + text.encode() + b"^FS^XZ\r\n"


def wait_until(pred, secs):
    end = time.monotonic() + secs
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.01)
    return pred()


def inversions(seq):
    return sum(1 for i in range(len(seq)) for j in range(i + 1, len(seq)) if seq[i] > seq[j])


def saved_zpl(tmp, after):
    """The saved ZPL files of the jobs numbered above `after`: (job id, text), in job order."""
    out = []
    for f in os.listdir(tmp + "/saved"):
        m = re.match(r"label_.*_(\d+)\.zpl$", f)
        if m and int(m.group(1)) > after:
            out.append((int(m.group(1)), f))
    return sorted(out)


def case_batch(call, port, tmp):
    # The history keeps only the newest jobs: the order is read from the saved ZPL files.
    call("UpdateSettings", [dict(call("Settings"), saveLabels=True, saveZPL=True)])
    for name, write in [("2000 labels in one file, one write", "file"), ("3000 labels written one by one", "loop")]:
        n = 2000 if write == "file" else 3000
        before = call("Stats")
        texts = [f"batch {name[:4]} {i}" for i in range(n)]
        with socket.create_connection(("127.0.0.1", port)) as s:
            if write == "file":
                s.sendall(b"".join(label(t) for t in texts))
            else:
                for t in texts:
                    s.sendall(label(t))
            s.shutdown(socket.SHUT_WR)
            s.recv(1)
        wait_until(lambda: call("Stats")["labels"] - before["labels"] >= n, 300)
        time.sleep(1)
        after = call("Stats")
        jobs = after["jobs"] - before["jobs"]
        wait_until(lambda: len(saved_zpl(tmp, before["jobs"])) >= jobs, 600)
        got = b"".join(open(os.path.join(tmp, "saved", f), "rb").read() for _, f in saved_zpl(tmp, before["jobs"]))
        order = [int(m) for m in re.findall(rb"batch \S+ (\d+)", got)]
        print(f"{name}: {after['labels'] - before['labels']} of {n} labels recorded in {jobs} jobs, "
              f"{after['failures'] - before['failures']} failures, in order: {order == list(range(n))}")
    call("UpdateSettings", [dict(call("Settings"), saveLabels=False, saveZPL=False)])


def case_order(call, port, tmp):
    s = call("Settings")
    call("UpdateSettings", [dict(s, saveLabels=True, saveZPL=True)])
    for run in range(5):
        before = call("Stats")["jobs"]
        for i in range(100):
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(label(f"order {run} {i}"))
        wait_until(lambda: call("Stats")["jobs"] - before >= 100, 120)
        jobs = sorted((j for j in call("Jobs") if j["id"] > before), key=lambda j: j["id"])
        history = [int(re.search(r"order \d+ (\d+)", call("JobZPL", [j["id"]])).group(1)) for j in jobs]
        wait_until(lambda: len(saved_zpl(tmp, before)) >= 100, 60)
        files = []
        for job, f in saved_zpl(tmp, before):
            text = open(os.path.join(tmp, "saved", f)).read()
            files.append((job, int(re.search(r"order \d+ (\d+)", text).group(1))))
        files.sort()
        print(f"run {run + 1}: {len(history)} jobs, inversions: history {inversions(history)}, "
              f"saved files {inversions([i for _, i in files])} ({len(files)} files), load {os.getloadavg()[0]:.1f}")
    call("UpdateSettings", [dict(call("Settings"), saveLabels=False, saveZPL=False)])

    # Forwarded: a raw printer on this machine records what each connection brings, in order.
    sink = socket.socket()
    sink.bind(("127.0.0.1", 0))
    sink.listen(512)
    got = []

    def printer():
        while True:
            c, _ = sink.accept()
            data = b""
            while True:
                b = c.recv(65536)
                if not b:
                    break
                data += b
            c.close()
            got.append(data)
    threading.Thread(target=printer, daemon=True).start()
    p = call("SavePrinter", [{"printerName": "Sink", "ipAddress": "127.0.0.1", "printerPort": sink.getsockname()[1],
                              "printerType": "ZPL"}])
    call("UpdateSettings", [dict(call("Settings"), mode="forward", forwardPrinterID=p["printerID"])])
    for i in range(100):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label(f"forward {i}"))
    wait_until(lambda: len(got) >= 100, 120)
    order = [int(re.search(rb"forward (\d+)", d).group(1)) for d in got]
    print(f"forwarded: {len(order)} jobs reached the printer, inversions {inversions(order)}")
    call("UpdateSettings", [dict(call("Settings"), mode="preview", forwardPrinterID=0)])


def case_held(call, port, tmp):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    held, stop = [], threading.Event()
    for i in range(1000):
        held.append(socket.create_connection(("127.0.0.1", port)))

    def blanks():
        while not stop.wait(5):
            for s in held[::2]:
                try:
                    s.send(b" ")
                except OSError:
                    pass
    t = threading.Thread(target=blanks, daemon=True)
    t.start()
    time.sleep(6)
    for k in range(5):
        hs = status_on_fresh_connection(port)
        before = call("Stats")["jobs"]
        start_t = time.monotonic()
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(label(f"held {k}"))
        ok = wait_until(lambda: call("Stats")["jobs"] > before, 30)
        rec = time.monotonic() - start_t
        print(f"with 1000 connections held: ~HS answered in {hs * 1000:.1f} ms, label recorded in "
              f"{rec * 1000:.0f} ms{'' if ok else ' (NOT recorded in 30 s)'}")
        time.sleep(1)
    stop.set()
    for s in held:
        s.close()


def case_large(call, port, tmp):
    before = call("Stats")["jobs"]
    busy = b"^XA^FO10,10^BCN,100,Y^FD" + b"1234567890" * (1 << 20) + b"^FS^XZ"
    threads = []
    for _ in range(3):
        def send_busy():
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(busy)
        threads.append(threading.Thread(target=send_busy))
        threads[-1].start()
        time.sleep(0.2)
    # A graphic of 56 megapixels (the most a download keeps is 64), its format padded with a
    # comment to 30 MiB.
    row = 1000
    data_bytes = (7 << 20) // row * row
    sizes = []

    def host(i):
        name = f"R:BIG{i}.GRF".encode()
        job = b"~DG" + name + b"," + str(data_bytes).encode() + b"," + str(row).encode() + b"," + b"F0" * data_bytes
        job += b"^XA^FO0,0^XG" + name + b",1,1^FS^FX"
        job += b"x" * ((30 << 20) - len(job) - 3) + b"^XZ"
        sizes.append(len(job))
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(job)
            s.shutdown(socket.SHUT_WR)
            s.settimeout(600)
            s.recv(1)
    hosts = [threading.Thread(target=host, args=(i,)) for i in range(12)]
    for h in hosts:
        h.start()
    for t in threads + hosts:
        t.join()
    wait_until(lambda: call("Stats")["jobs"] - before >= 15, 600)
    time.sleep(3)
    jobs = [j for j in call("Jobs") if j["id"] > before]
    large = [j for j in jobs if j["bytes"] != len(busy)]
    print(f"twelve 30 MiB jobs: {len(large)} jobs recorded for the twelve hosts ({len(jobs)} in all with the 3 busy ones), "
          f"whole: {sorted(j['bytes'] for j in large) == sorted(sizes)}, with 0 labels: {sum(1 for j in large if j['labels'] == 0)}, "
          f"errors: {[j['error'] for j in large if j['error']]}")


def case_many(call, port, tmp):
    before = call("Stats")
    ready = threading.Barrier(200)

    def host(c):
        with socket.create_connection(("127.0.0.1", port)) as s:
            ready.wait()
            for j in range(100):
                s.sendall(label(f"conn {c} job {j}"))
            s.shutdown(socket.SHUT_WR)
            s.settimeout(600)
            s.recv(1)
    hosts = [threading.Thread(target=host, args=(c,)) for c in range(200)]
    for h in hosts:
        h.start()
    for h in hosts:
        h.join()
    wait_until(lambda: call("Stats")["labels"] - before["labels"] >= 20000, 600)
    time.sleep(2)
    after = call("Stats")
    print(f"200 connections x 100 jobs: {after['labels'] - before['labels']} of 20000 labels recorded, "
          f"{after['failures'] - before['failures']} failures")


def status_on_fresh_connection(port):
    start_t = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.settimeout(30)
        s.sendall(b"~HS")
        got = b""
        try:
            while len(got) < 82:
                b = s.recv(100)
                if not b:
                    break
                got += b
        except socket.timeout:
            pass
    return time.monotonic() - start_t if len(got) >= 82 else float("inf")


def burst_prober(port, done, waits):
    while not done.is_set():
        waits.put(status_on_fresh_connection(port))
        time.sleep(0.05)


def case_burst(call, port, tmp):
    ctx = multiprocessing.get_context("fork")
    for run in range(5):
        before = call("Stats")["jobs"]
        n, hosts, nxt, lock = 2000, 64, [0], threading.Lock()
        done, waits = ctx.Event(), ctx.Queue()

        def host():
            while True:
                with lock:
                    i = nxt[0]
                    nxt[0] += 1
                if i >= n:
                    return
                with socket.create_connection(("127.0.0.1", port)) as s:
                    s.sendall(label(f"burst {run} {i}"))
        # Forked before the hosts' threads start.
        p = ctx.Process(target=burst_prober, args=(port, done, waits))
        p.start()
        threads = [threading.Thread(target=host) for _ in range(hosts)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # The probes' own "~HS" jobs are recorded too.
        ok = wait_until(lambda: call("Stats")["jobs"] - before >= n, 300)
        done.set()
        asked = []
        while p.is_alive() or not waits.empty():
            try:
                asked.append(waits.get(timeout=0.1))
            except Exception:
                pass
        p.join()
        slowest = max(asked) * 1000
        time.sleep(1.5)  # the last probe's job goes on after a second of silence
        print(f"burst {run + 1}: ~HS on a fresh connection answered within {slowest:.1f} ms at the slowest "
              f"({len(asked)} asked; goal at most 50 ms: {'met' if slowest <= 50 else 'NOT met'}), "
              f"{call('Stats')['jobs'] - before} jobs recorded for {n} and {len(asked)} probes{'' if ok else ' (not all in 300 s)'}")
        time.sleep(2)


def main(program, cases):
    def settings(s, tmp):
        os.makedirs(tmp + "/saved")
        s.update(saveDir=tmp + "/saved", historyLimit=10000)
    proc, port, call, tmp = start(program, settings)
    print(f"program {program}, pid {proc.pid}, load {os.getloadavg()}")
    for c in cases:
        globals()["case_" + c](call, port, tmp)
    proc.terminate()
    try:
        proc.wait(120)
    except subprocess.TimeoutExpired:
        proc.kill()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] or ["batch", "order", "held", "large", "many", "burst"])
