"""The headless browser of the web report's tests and of the README's picture."""

import os
import shutil
import subprocess


def find():
    """The browser's program, or None when none is installed."""
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def run(browser, work, args, timeout=120):
    """Runs the browser headless with a profile of its own under `work`;
    returns its standard output."""
    profile = os.path.join(work, "profile")
    os.makedirs(profile, exist_ok=True)
    # The sandbox refuses to run as root; anyone else keeps it.
    sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
    command = [browser, "--headless"] + sandbox + ["--disable-gpu", "--no-first-run",
               "--disable-extensions", "--hide-scrollbars", "--force-device-scale-factor=1",
               f"--user-data-dir={profile}"] + args
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr.decode(errors='replace')}")
    return done.stdout


def dom(browser, work, page):
    """The DOM of the page once loaded, serialized."""
    return run(browser, work, ["--dump-dom", "file://" + os.path.abspath(page)]).decode("utf-8")


def screenshot(browser, work, page, png, width, height):
    run(browser, work, [f"--window-size={width},{height}", f"--screenshot={os.path.abspath(png)}",
                        "file://" + os.path.abspath(page)])
    if not os.path.exists(png):
        raise RuntimeError(f"the browser wrote no screenshot {png}")
