"""What the fake DAW hosts and stand-in applications share: announcing the
process in KXQ Studio's registry of running applications, writing JSON files
whole, the hosts' command line, and a run loop that stops on SIGTERM."""

import json
import os
import signal
import sys
import time


def arguments():
    """The adapter's installed folder and the optional JSON configuration named on the command line."""
    folder = sys.argv[1]
    config = {}
    if len(sys.argv) > 2:
        with open(sys.argv[2]) as f:
            config = json.load(f)
    return folder, config


def registry_folder():
    return os.path.join(os.path.expanduser("~"), ".local", "state", "kxq-running-applications")


def registry_path():
    """This process's entry in the registry."""
    return os.path.join(registry_folder(), "%d.json" % os.getpid())


def write_json(path, value):
    """Writes value as JSON in place of path (through a temporary file beside it)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w") as out:
        json.dump(value, out)
    os.replace(path + ".tmp", path)


def announce(bundle_identifier, frontmost=True, finished_launching=True):
    """Enters this process in the registry (see platform/Workspace.h)."""
    with open("/proc/self/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    entry = {
        "pid": os.getpid(),
        "bundleIdentifier": bundle_identifier,
        "finishedLaunching": finished_launching,
        "frontmost": frontmost,
        "activated": time.time() * 1000.0,
        "startTime": int(fields[19]),
    }
    path = registry_path()
    write_json(path, entry)
    return path


def withdraw(path):
    try:
        os.remove(path)
    except OSError:
        pass


def run(tick, interval, stop_file=None):
    """Calls tick every interval seconds until SIGTERM or the stop file appears."""
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    while not stopping and not (stop_file and os.path.exists(stop_file)):
        tick()
        time.sleep(interval)
