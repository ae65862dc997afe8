#!/usr/bin/env python3
"""The web report's linked views, clicked through in a real browser.

    interactive_test.py TALVOREN SOURCE_DIR WORK_DIR

Runs the drinks example (three and two dimensions, a bootstrap, the stress
fit, two properties, subjects in two groups) with hostile labels, writes its
web report and JSON document, and drives headless Chromium through
chromium-driver:
  - pointing at a stimulus (a subject) highlights it in every stimulus
    (subject) space, its ellipses (intervals), its table rows, the bars and
    the Shepard diagrams, and nothing else; a click fixes it, a second
    clears it; the find box finds a name; the pass selector keeps it;
  - the subject selector draws that subject's private space: the drawn
    points are the JSON document's private_spaces, the group space faint;
  - dragging the 3-D view turns it by the expected rotation: the drawn
    points are the JSON's coordinates turned and projected; Reset and the
    arrow keys;
  - hostile labels stay text: nothing from them ran or became an element;
  - with JavaScript off the page shows every static figure and no panel;
  - the page's bytes are the same for the same run.
Screenshots of every state are left in WORK_DIR. Exits 77 (skipped) when
Chromium, chromium-driver or selenium is missing.
"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
except ImportError:
    webdriver = None

STIMULI = ["<img src=x onerror=\"window.pwned=1\">", "</script><script>window.pwned=2</script>", "Zo\u00eb & co",
           "tab\there", "\u202eevil", "coffee's", "hot chocolate", "iced tea"]
SUBJECTS = ["s1 <svg onload=window.pwned=3>"] + [f"<b>s{k}</b>" for k in range(2, 7)]
GROUPS = ["sweet & <i>"] * 3 + ["strong"] * 3
TURN = 0.01  # radians per pixel dragged
STEP = math.pi / 36  # radians per arrow key

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def shown(name):
    """A name as the page shows it: controls and direction marks as their code point."""
    return "".join(f"U+{ord(c):04X}" if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or
                   ord(c) in (0x61C, 0x200E, 0x200F) or 0x202A <= ord(c) <= 0x202E or 0x2066 <= ord(c) <= 0x2069
                   else c for c in name)


def browser(work, javascript=True):
    """Headless Chromium under chromium-driver, with a fresh profile in `work`."""
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    options = webdriver.ChromeOptions()
    for a in ("--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
              "--disable-sync", "--no-first-run", "--window-size=1280,1000", "--force-device-scale-factor=1",
              "--hide-scrollbars", "--user-data-dir=" + profile):
        options.add_argument(a)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if not javascript:
        options.add_experimental_option("prefs", {"profile.managed_default_content_settings.javascript": 2})
    options.binary_location = shutil.which("chromium") or shutil.which("chromium-browser")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def highlighted(d, selector):
    return d.execute_script("return Array.from(document.querySelectorAll(arguments[0])).map("
                            "e => e.getAttribute('data-stimulus') || e.getAttribute('data-subject') || "
                            "e.getAttribute('data-cell'))", selector)


def pair(cell):
    """The stimuli (from 1) of a cell of the lower triangle: (2,1), (3,1), (3,2) ..."""
    i = 1
    while (i + 1) * i // 2 <= cell:
        i += 1
    return {i + 1, cell - i * (i - 1) // 2 + 1}


def drawn(d, svg_id, kind="stimulus"):
    """Every point the view draws: id -> (x, y) in pixels, and the view's mapping."""
    svg = d.find_element(By.ID, svg_id)
    scale = float(svg.get_attribute("data-scale"))
    ox, oy = map(float, svg.get_attribute("data-origin").split())
    points = d.execute_script(
        "return Array.from(arguments[0].querySelectorAll('circle.tv-point')).map("
        "c => [+c.getAttribute('data-' + arguments[1]), +c.getAttribute('cx'), +c.getAttribute('cy')])", svg, kind)
    return {p[0]: (p[1], p[2]) for p in points}, scale, ox, oy


def rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return [[c, 0, s], [0, 1, 0], [-s, 0, c]]


def rot_x(a):
    c, s = math.cos(a), math.sin(a)
    return [[1, 0, 0], [0, c, -s], [0, s, c]]


def mul(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(3)) for c in range(3)] for r in range(3)]


def check_projection(d, R, coords, what):
    """The 3-D view's rotation is R and it draws every stimulus at R x, projected."""
    svg = d.find_element(By.ID, "tv-3d")
    got = list(map(float, svg.get_attribute("data-rotation").split()))
    want = [v for row in R for v in row]
    check(all(abs(g - w) < 1e-9 for g, w in zip(got, want)), f"{what}: rotation {got}, expected {want}")
    points, scale, ox, oy = drawn(d, "tv-3d")
    check(len(points) == len(coords), f"{what}: {len(points)} points drawn of {len(coords)}")
    for i, x in enumerate(coords, 1):
        q = [sum(R[r][k] * x[k] for k in range(3)) for r in range(3)]
        px, py = points.get(i, (math.nan, math.nan))
        check(abs(px - (ox + scale * q[0])) < 0.006 and abs(py - (oy - scale * q[1])) < 0.006,
              f"{what}: stimulus {i} drawn at {px}, {py}, expected {ox + scale * q[0]}, {oy - scale * q[1]}")


def main():
    talvoren, source, work = sys.argv[1:4]
    if webdriver is None or not shutil.which("chromedriver") or not (shutil.which("chromium") or
                                                                    shutil.which("chromium-browser")):
        print("SKIP: needs chromium, chromium-driver and python3-selenium (tools/setup --tests)")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    labels = os.path.join(work, "labels.csv")
    with open(labels, "w", encoding="utf-8") as f:
        f.write("kind,number,name,group\n")
        for i, n in enumerate(STIMULI, 1):
            f.write(f"stimulus,{i},\"{n.replace(chr(34), chr(34) * 2)}\",\n")
        for k, (n, g) in enumerate(zip(SUBJECTS, GROUPS), 1):
            f.write(f"subject,{k},\"{n}\",\"{g}\"\n")
    props = os.path.join(work, "properties.csv")
    with open(props, "w", encoding="utf-8") as f:
        f.write("stimulus,sugar,<caffeine>\n1,0,0\n2,0.5,30\n3,0,90\n4,0,130\n5,10.6,10\n6,9,0\n7,8,5\n8,7,20\n")
    page, doc = os.path.join(work, "page.html"), os.path.join(work, "page.json")

    def run(html):
        subprocess.run([talvoren, os.path.join(source, "examples/drinks/deck.txt"), "-o", os.path.join(work, "out.txt"),
                        "--labels", labels, "--properties", props, "--bootstrap", "20", "--fit", "stress",
                        "--starts", "5", "--rational-start", "--html", html, "--json", doc, "--threads", "1"],
                       check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    run(page)
    with open(page, "rb") as f:
        text = f.read()
    run(page)
    with open(page, "rb") as f:
        check(f.read() == text, "the same run gives a page of other bytes")
    data = text[text.index(b'id="talvoren-data">'):]
    data = data[data.index(b">") + 1:data.index(b"</script>")]
    check(not any(c in data for c in b"<>&"), "the data block holds <, > or &")
    with open(doc, encoding="utf-8") as f:
        result = json.load(f)
    passes = {q["DIM"]: q for q in result["problems"][0]["passes"]}
    three = passes[3]

    d = browser(work)
    try:
        d.get("file://" + os.path.abspath(page))
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        check(not errors, f"errors in the browser: {errors}")
        d.set_window_size(1280, 1000)

        # Hostile labels: shown as text, nothing ran, no element made of them.
        state = d.execute_script(
            "return {pwned: window.pwned === undefined ? null : window.pwned, title: document.title,"
            " scripts: document.scripts.length, imgs: document.querySelectorAll('img, iframe, text *:not(tspan), title *:not(tspan), #explorer b, #explorer i').length,"
            " labels: Array.from(document.querySelectorAll('#tv-plane text.tv-label')).map(t => t.textContent),"
            " options: Array.from(document.querySelectorAll('#tv-subject option')).map(o => o.textContent)}")
        check(state["pwned"] is None, f"a label's script ran: window.pwned = {state['pwned']}")
        check(state["scripts"] == 2, f"{state['scripts']} script elements (the data block and the script expected)")
        check(state["imgs"] == 0, f"{state['imgs']} elements made from labels")
        check(state["labels"] == [shown(n) for n in STIMULI], f"3-D labels {state['labels']}")
        check(state["options"][1:] == [f"subject {k}: {n}" for k, n in enumerate(SUBJECTS, 1)],
              f"subject selector {state['options']}")

        # Pointing at stimulus 3 in the first stimulus space.
        figures = {k: d.execute_script(f"return document.querySelectorAll('{s}').length", ) for k, s in
                   (("stimulus", "figure.stimulus-space"), ("subject", "figure.subject-space"),
                    ("shepard", "figure.shepard"), ("tables", "tr[data-stimulus]"))}
        mark = d.find_element(By.CSS_SELECTOR, 'figure.stimulus-space circle.stimulus-mark[data-stimulus="3"]')
        d.execute_script("arguments[0].scrollIntoView({block: 'center'})", mark)
        ActionChains(d).move_to_element(mark).perform()
        marks = highlighted(d, "figure.stimulus-space circle.hl")
        check(marks == ["3"] * figures["stimulus"], f"stimulus marks highlighted {marks}")
        ellipses = highlighted(d, "figure.stimulus-space ellipse.hl")
        check(ellipses == ["3"] * figures["stimulus"], f"ellipses highlighted {ellipses}")
        rows = highlighted(d, "tr.hl")
        check(rows == ["3"] * len(passes), f"table rows highlighted {rows}")
        cells = highlighted(d, "figure.shepard .shepard-point.hl")
        check(len(cells) == 7 * figures["shepard"] and all(3 in pair(int(c)) for c in cells),
              f"Shepard points highlighted {cells}")
        check(highlighted(d, "figure.private-spaces circle.hl") == ["3"] * 6 * len(passes), "private spaces' stimulus 3")
        check(highlighted(d, "figure.stress-per-point circle.hl") == ["3"] * len(passes), "stress per point")
        check(highlighted(d, "#tv-plane circle.tv-point.hl") == ["3"], "the explorer's stimulus 3")
        check(highlighted(d, "figure.subject-space .hl") == [], "a subject highlighted with a stimulus")
        status = d.find_element(By.ID, "tv-status").text
        check(status.startswith("Stimulus 3: " + STIMULI[2]), f"status {status!r}")
        d.save_screenshot(os.path.join(work, "hover-stimulus.png"))
        ActionChains(d).move_to_element(d.find_element(By.TAG_NAME, "h1")).perform()
        check(highlighted(d, ".hl") == [], "the highlight stays after the pointer left")

        # A click fixes it; a second click clears it.
        ActionChains(d).move_to_element(mark).click().move_to_element(d.find_element(By.TAG_NAME, "h1")).perform()
        check(len(highlighted(d, "figure.stimulus-space circle.hl")) == figures["stimulus"], "a click fixes the highlight")
        ActionChains(d).move_to_element(mark).click().perform()
        ActionChains(d).move_to_element(d.find_element(By.TAG_NAME, "h1")).perform()
        check(highlighted(d, ".hl") == [], "a second click clears it")

        # Pointing at subject 2 in a subject space.
        mark = d.find_element(By.CSS_SELECTOR, 'figure.subject-space circle.subject-mark[data-subject="2"]')
        d.execute_script("arguments[0].scrollIntoView({block: 'center'})", mark)
        ActionChains(d).move_to_element(mark).perform()
        check(highlighted(d, "figure.subject-space circle.hl") == ["2"] * figures["subject"], "subject marks")
        check(highlighted(d, "figure.subject-space path.interval.hl") == ["2"] * figures["subject"], "intervals")
        bars = highlighted(d, "figure.subject-correlations rect.hl, figure.stress-subjects rect.hl")
        check(bars == ["2"] * (2 * len(passes)), f"subject bars {bars}")
        check(highlighted(d, "tr.hl") == ["2"] * len(passes), "weights rows")
        check(highlighted(d, "figure.shepard.hl") == ["2"] * len(passes), "Shepard diagrams of subject 2")
        check(highlighted(d, "figure.private-spaces g.private-space.hl") == ["2"] * len(passes), "private panels")
        check(highlighted(d, "figure.stimulus-space .hl") == [], "a stimulus highlighted with a subject")
        d.save_screenshot(os.path.join(work, "hover-subject.png"))

        # A table row, by keyboard focus and Enter.
        th = d.find_element(By.CSS_SELECTOR, 'tr[data-stimulus="5"] > th')
        d.execute_script("arguments[0].focus()", th)
        th.send_keys(Keys.ENTER)
        ActionChains(d).move_to_element(d.find_element(By.TAG_NAME, "h1")).perform()
        check(highlighted(d, "figure.stimulus-space circle.hl") == ["5"] * figures["stimulus"], "focus and Enter on a row")
        th.send_keys(Keys.ESCAPE)
        check(highlighted(d, ".hl") == [], "Escape clears")

        # The find box, then the pass selector keeps the highlight.
        find = d.find_element(By.ID, "tv-find")
        d.execute_script("arguments[0].scrollIntoView({block: 'start'})", d.find_element(By.ID, "explorer"))
        find.send_keys("HOT CH")
        check(highlighted(d, "#tv-plane circle.tv-point.hl") == ["7"], "find by the start of a name")
        find.clear()
        find.send_keys("s5</b")
        check(highlighted(d, "figure.subject-space circle.hl") == ["5"] * figures["subject"], "find a subject")
        find.clear()
        find.send_keys("iced tea")
        Select(d.find_element(By.ID, "tv-pass")).select_by_visible_text("Problem 1, 2 dimensions")
        plane = d.find_element(By.ID, "tv-plane")
        check(plane.get_attribute("data-pass") == "problem-1-dim-2", "the pass selector redraws the plane")
        check(highlighted(d, "#tv-plane circle.tv-point.hl") == ["8"], "the pass selector keeps the highlight")
        check(not d.find_element(By.CSS_SELECTOR, "figure.view3d").is_displayed(), "3-D view of a 2-D pass")
        Select(d.find_element(By.ID, "tv-pass")).select_by_visible_text("Problem 1, 3 dimensions")
        check(highlighted(d, "#tv-3d circle.tv-point.hl") == ["8"], "the 3-D view keeps the highlight")

        # The subject selector: subject 4's private space, the group space faint.
        Select(d.find_element(By.ID, "tv-y")).select_by_visible_text("Dim 3")
        Select(d.find_element(By.ID, "tv-subject")).select_by_index(4)
        points, scale, ox, oy = drawn(d, "tv-plane")
        check(d.find_element(By.ID, "tv-plane").get_attribute("data-private") == "4", "the subject drawn")
        for i, x in enumerate(three["private_spaces"][3], 1):
            px, py = points[i]
            check(abs((px - ox) / scale - x[0]) * scale < 0.006 and abs((oy - py) / scale - x[2]) * scale < 0.006,
                  f"private space of subject 4, stimulus {i}: drawn {(px - ox) / scale}, {(oy - py) / scale}, "
                  f"expected {x[0]}, {x[2]}")
        ghosts = d.execute_script("return Array.from(document.querySelectorAll('#tv-plane circle.tv-ghost'))"
                                  ".map(c => [+c.getAttribute('cx'), +c.getAttribute('cy')])")
        group = three["solution"]["stimuli"]
        check(len(ghosts) == len(group) and all(abs(g[0] - ox - scale * x[0]) < 0.006 and abs(oy - g[1] - scale * x[2])
                                                < 0.006 for g, x in zip(ghosts, group)), "the group space, faint")
        d.find_element(By.ID, "explorer").screenshot(os.path.join(work, "private-space.png"))
        Select(d.find_element(By.ID, "tv-subject")).select_by_index(0)
        check(not d.find_elements(By.CSS_SELECTOR, "#tv-plane circle.tv-ghost"), "the group space again")

        # The 3-D view: at the axes, dragged right, then down, reset, turned by key.
        cube = d.find_element(By.ID, "tv-3d")
        d.execute_script("arguments[0].scrollIntoView({block: 'center'})", cube)
        R = rot_y(0)
        check_projection(d, R, group, "at the axes")
        ActionChains(d).move_to_element(cube).click_and_hold().move_by_offset(30, 0).move_by_offset(30, 0).release().perform()
        R = rot_y(60 * TURN)
        check_projection(d, R, group, "dragged 60 px right")
        ActionChains(d).move_to_element(cube).click_and_hold().move_by_offset(0, 40).release().perform()
        R = mul(rot_x(40 * TURN), R)
        check_projection(d, R, group, "then 40 px down")
        cube.screenshot(os.path.join(work, "rotated.png"))
        d.find_element(By.ID, "tv-reset").click()
        check_projection(d, rot_y(0), group, "reset")
        d.execute_script("arguments[0].focus()", cube)
        cube.send_keys(Keys.ARROW_RIGHT)
        check_projection(d, rot_y(STEP), group, "one arrow key")
        Select(d.find_element(By.ID, "tv-space")).select_by_visible_text("subject space")
        points, scale, ox, oy = drawn(d, "tv-3d", "subject")
        check(sorted(points) == list(range(1, 7)), "the subject space in 3-D")
        colours = d.execute_script("return Array.from(document.querySelectorAll('#tv-3d circle.tv-point'))"
                                   ".map(c => [+c.getAttribute('data-subject'), c.getAttribute('fill')])")
        by_group = {}
        for k, c in colours:
            by_group.setdefault(GROUPS[k - 1], set()).add(c)
        check(all(len(v) == 1 for v in by_group.values()) and len({next(iter(v)) for v in by_group.values()}) == 2,
              f"subjects coloured by group {colours}")
        cube.screenshot(os.path.join(work, "subjects-3d.png"))
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        check(not errors, f"errors in the browser: {errors}")
        check(d.execute_script("return window.pwned === undefined"), "a label's script ran")
        d.save_screenshot(os.path.join(work, "explorer.png"))
    finally:
        d.quit()

    # JavaScript off: the static page, whole.
    d = browser(work, javascript=False)
    try:
        d.get("file://" + os.path.abspath(page))
        count = len(d.find_elements(By.CSS_SELECTOR, "figure.stimulus-space"))
        check(count == figures["stimulus"], f"without JavaScript {count} stimulus spaces")
        check(len(d.find_elements(By.CSS_SELECTOR, "figure.shepard")) == figures["shepard"], "Shepard diagrams")
        check(not d.find_elements(By.ID, "explorer"), "the panel without JavaScript")
        check(d.find_element(By.CSS_SELECTOR, "figure.stimulus-space svg").is_displayed(), "a figure shows")
        d.save_screenshot(os.path.join(work, "no-javascript.png"))
    finally:
        d.quit()
    print(f"{len(failures)} failures; screenshots in {work}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
