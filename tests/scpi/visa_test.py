"""The SCPI server as lab scripts use it: PyVISA's socket resource and plain
sockets, against a headless panel on the built-in board (a low-pass under test).
Usage: visa_test.py VANTREL"""
import re
import socket
import subprocess
import sys
import tempfile
import time

import pyvisa

vantrel = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def start(*extra):
    log = tempfile.TemporaryFile(mode="w+")
    panel = subprocess.Popen([vantrel, "--ui", "none", "--fast", "--sut", "lowpass", *extra],
                             stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.time() + 20
    while time.time() < deadline:
        log.seek(0)
        found = re.search(r"SCPI server at 127\.0\.0\.1:(\d+)", log.read())
        if found:
            return panel, int(found.group(1))
        if panel.poll() is not None:
            break
        time.sleep(0.05)
    log.seek(0)
    sys.exit("FAIL: the panel did not start its SCPI server: " + log.read())


def plain(port, lines, answers):
    """Sends `lines` on a plain socket and reads `answers` lines back."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall("".join(line + "\n" for line in lines).encode())
        got = b""
        while got.count(b"\n") < answers:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        return got.decode().splitlines()


panel, port = start("--scpi", "0")
try:
    rm = pyvisa.ResourceManager("@py")
    visa = rm.open_resource(f"TCPIP0::127.0.0.1::{port}::SOCKET", read_termination="\n",
                            write_termination="\n", timeout=60000)

    idn = visa.query("*IDN?").split(",")
    check(len(idn) == 4 and idn[0] == "Vantrel" and idn[2] == "0", f"*IDN? gives maker, model, serial, version: {idn}")

    # A tone set and read back, in long and short forms with units.
    visa.write("SOURce:FREQuency 2.5 kHz")
    check(float(visa.query("FREQ?")) == 2500, "FREQ? reads back 2.5 kHz")
    visa.write("sour:volt -12 DB")
    check(abs(float(visa.query("SOUR:VOLT?")) + 12) < 0.01, "VOLT? reads back -12 dB")
    check(float(visa.query("FREQ? MAX")) == 15900, "FREQ? MAX gives the top of the range")

    # A compound command with the path rules: VOLT and MODE under SOURce, :SENS from the root.
    visa.write("SOUR:FREQ 1000;VOLT -6;MODE SWE;:SENS:SWE:POIN 30;DEL 0")
    check(visa.query("FREQ?;MODE?;:SWE:POIN?") == "1000;SWE;30", "a compound query answers on one line")

    # A sweep and *OPC?, which answers once the sweep has its result.
    visa.write("INIT")
    check(visa.query("*OPC?") == "1", "*OPC? answers 1")
    sweep = visa.query_ascii_values("FETC:SWE?")
    check(len(sweep) == 4 * 30, f"FETC:SWE? gives 4 values for each of 30 steps, not {len(sweep)}")
    steps = [sweep[i:i + 4] for i in range(0, len(sweep), 4)]
    check(steps[0][0] == 40 and steps[-1][0] == 15900, "the sweep runs from 40 Hz to 15900 Hz")
    check(abs(steps[0][1]) < 0.5 and steps[0][2] > -20, f"the low-pass passes 40 Hz: {steps[0]}")
    check(steps[-1][1] < -20, f"the low-pass cuts 15.9 kHz: {steps[-1]}")
    check(all(-180 < s[2] <= 180 for s in steps), "a phase at every step")

    visa.write("FORM:DATA REAL,64")
    block = visa.query_binary_values("FETC:SWE?", datatype="d", is_big_endian=True)
    check(block == sweep or all(abs(a - b) < 1e-6 * max(1, abs(a)) for a, b in zip(block, sweep)),
          "the REAL,64 block holds the ASCII values")
    visa.write("FORM ASC")

    # Errors from the queue, with the standard codes, oldest first.
    visa.write("FREQ 20000")
    visa.write("FOO:BAR 1")
    visa.write("DISP:MODE CIRCLE")
    visa.write("FREQ 1 PARSEC")
    visa.write("FREQ 1,2")
    visa.write("FREQ")
    codes = [int(visa.query("SYST:ERR?").split(",")[0]) for _ in range(7)]
    check(codes == [-222, -113, -224, -131, -108, -109, 0], f"the error queue's codes: {codes}")
    check(int(visa.query("*ESR?")) & 0x30 == 0x30, "*ESR? has the command and execution error bits")
    check(visa.query("*ESR?") == "0", "*ESR? is cleared by reading")

    # A malformed command, then the queue overflow past 10 errors.
    visa.write("FREQ 1000;;VOLT -6")
    check(visa.query("SYST:ERR?").startswith("-102,"), "an empty unit is a syntax error")
    for _ in range(12):
        visa.write("NOPE")
    errors = [visa.query("SYST:ERR?") for _ in range(11)]
    check(errors[9].startswith("-350,") and errors[10].startswith("0,"), f"overflow: {errors[9]}, {errors[10]}")

    # The same from a plain socket, and another client meanwhile.
    answers = plain(port, ["*IDN?", "FREQ 3000;FREQ?", "SYST:LINE?", "BAD?", "SYST:ERR?"], 4)
    check(answers[0].startswith("Vantrel,") and answers[1] == "3000", f"a plain socket: {answers}")
    check(answers[3].startswith("-113,"), f"the socket's own error queue: {answers}")
    check(float(visa.query("FREQ?")) == 3000, "one instrument for all clients")

    # A client that goes away in the middle of a sweep harms nothing.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as quitter:
        quitter.sendall(b"SWE:POIN 100;:INIT;*OPC?\n")
        time.sleep(0.2)
    check(visa.query("*OPC?") == "1", "after a client left mid-sweep, the sweep ends and *OPC? answers")
    check(len(visa.query_ascii_values("FETC:SWE?")) == 400, "its sweep's result is there")

    # Many clients at once each get their own answers.
    clients = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(6)]
    for n, c in enumerate(clients):
        c.sendall(f"*CLS;FREQ? MIN;:SYST:ERR:COUN?;*ESE {n};*ESE?\n".encode())
    for n, c in enumerate(clients):
        check(c.recv(4096).decode() == f"40;0;{n}\n", f"client {n} answered on its own")
        c.close()

    visa.close()
finally:
    panel.terminate()
    panel.wait(timeout=30)

# Off loopback only with --scpi-allow, and the address checked.
bad = subprocess.run([vantrel, "--ui", "none", "--fast", "--scpi", "0.0.0.0:0"], capture_output=True, text=True,
                     timeout=30)
check(bad.returncode == 2 and "needs --scpi-allow" in bad.stderr, f"--scpi 0.0.0.0 alone: {bad.stderr}")
bad = subprocess.run([vantrel, "--ui", "none", "--fast", "--scpi", "0", "--scpi-allow", "10.0.0.0/33"],
                     capture_output=True, text=True, timeout=30)
check(bad.returncode == 2 and "prefix length" in bad.stderr, f"a bad network: {bad.stderr}")

sys.exit(1 if failures else 0)
