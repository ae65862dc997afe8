// The linked views of the page: their data block, script and style.

#include "html/interactive.h"

#include <algorithm>
#include <cmath>

#include "html/html.h"
#include "writers/writers.h"

namespace talvoren::html::detail {

namespace {

// Builds the data block behind the page's linked views and holds the script and style that use it.
// explorer_data first finds how many names are needed, then writes names, groups and the passes of
// two or more dimensions as one JSON object, with small helpers for numbers, names and matrices.
// The script parses that object from the element talvoren-data, adds a panel and draws a plane and
// a turning 3-D view. Arrays count from 0, while the data-stimulus and data-subject attributes
// count from 1. The script sets the hl classes and the style gives them their look.
std::string number(float v) {
  const std::string s = writers::format_real(v);
  // An empty text from the formatter has to become null: nothing between two commas is not JSON,
  // and one such gap would make JSON.parse throw and leave the page without its linked views. In
  // the plane, the script's finite() test takes null for a missing coordinate, so that stimulus
  // gets no point there and does not count towards the scale.
  return s.empty() ? "null" : s;
}

// The two overloads keep a value in its own type. A float argument matches the version above
// exactly and is not widened first, which could bring out digits the float does not carry: 0.1f is
// about 0.10000000149 as a double.
std::string number(double v) {
  const std::string s = writers::format_double(v);
  return s.empty() ? "null" : s;
}

// A name as the static page shows it: the label where one is given, the
// number otherwise.
std::string name(const std::vector<std::string>& names, int32_t i) {
  // The index counts from 0. A list that is too short, or an entry left empty, is no error: with
  // the names A and B, index 1 gives B and index 2 falls through to the number below. The bounds
  // are tested before the entry is read, so the order of the conditions matters.
  if (i >= 0 && static_cast<size_t>(i) < names.size() && !names[static_cast<size_t>(i)].empty())
    return json_text(names[static_cast<size_t>(i)]);
  // Index 2 gives the string "3", the number the script uses for that entry in data-stimulus or
  // data-subject. It is quoted like a label, so that the name arrays hold strings throughout.
  return json_text(std::to_string(i + 1));
}

// Writes one inner array for each row, so that the script reads stimuli[i] as the coordinates of
// one stimulus and weights[k] as the weights of one subject. A matrix with the rows 1 2 and 3 4
// gives [[1,2],[3,4]], and one without rows gives []. The comma goes in front of every element but
// the first, because JSON does not allow a trailing one.
std::string rows(const result::Matrix& m) {
  std::string o = "[";
  for (int32_t i = 0; i < m.rows; ++i) {
    o += i ? ",[" : "[";
    for (int32_t j = 0; j < m.cols; ++j) o += (j ? "," : "") + number(m.at(i, j));
    o += "]";
  }
  return o + "]";
}

}  // namespace

// The script reads the keys by name, so a key renamed or dropped here has to change there too. The
// text is put together by hand: names go through json_text, but colours go in as they are, so both
// callbacks have to return text without quotes or backslashes. pass_colour is called with the
// pass's DIM, group_colour with the group's position counted from 0.
std::string explorer_data(const result::RunResult& run, PassColour pass_colour, GroupColour group_colour) {
  const result::Labels& labels = run.labels;
  // One pair of name lists serves all passes, so it takes the largest counts among them: problems
  // with 8 and 12 stimuli give 12 names. A pass without a solution adds nothing, and if none has
  // one the lists are empty. One-dimensional passes do count, although they are left out of the
  // passes array, because the script also looks up names for marks in figures it did not draw.
  int32_t stimuli = 0, subjects = 0;
  for (const result::ProblemResult& p : run.problems)
    for (const result::PassResult& q : p.passes)
      if (q.solution) stimuli = std::max(stimuli, q.solution->stimuli.rows), subjects = std::max(subjects, q.solution->weights.rows);
  std::string o = "{\"stimuli\":[";
  // The labels belong to the whole run and the index is the only key, so stimulus 3 has the same
  // name in every problem.
  for (int32_t i = 0; i < stimuli; ++i) o += (i ? "," : "") + name(labels.stimuli, i);
  o += "],\"subjects\":[";
  for (int32_t k = 0; k < subjects; ++k) o += (k ? "," : "") + name(labels.subjects, k);
  // The groups in the order they first appear, coloured as in the subject
  // spaces; a subject without one keeps the pass's colour (null).
  o += "],\"groups\":[";
  // seen holds each group name once, at the position that decides its colour. The colours are
  // collected in a text of their own because their array follows the groups array in the output,
  // while both are filled in the same loop.
  std::vector<std::string> seen;
  std::string colours;
  // Without groups both arrays stay empty: the script then draws no legend, and the subjects'
  // marks in the 3-D view take the pass's colour. With groups, both arrays get one entry per
  // subject, because the script finds a subject's colour by the subject's index.
  for (int32_t k = 0; k < subjects && !labels.groups.empty(); ++k) {
    const std::string g(labels.group(k + 1));
    // A subject without a group still gets an entry, an empty string, so that later subjects keep
    // their places. The script leaves it out of the legend because an empty string counts as
    // false.
    o += (k ? "," : "") + json_text(g);
    // The search comes before the insertion, so a new group gets the position seen.size(), which
    // is where the next line puts it. Groups A, B, A give the positions 0, 1, 0. An empty name is
    // never stored, so its search also ends at the size, but that position goes unused.
    size_t at = std::find(seen.begin(), seen.end(), g) - seen.begin();
    if (!g.empty() && at == seen.size()) seen.push_back(g);
    // null is written without quotes because the script falls back to the pass's colour when the
    // entry counts as false; the string "null" would be taken for a colour. Subjects in groups A,
    // none and B get the colour of position 0, null and the colour of position 1.
    colours += std::string(k ? "," : "") + (g.empty() ? "null" : "\"" + std::string(group_colour(at)) + "\"");
  }
  o += "],\"group_colours\":[" + colours + "],\"passes\":[";
  // The comma between passes cannot depend on the loop counters, because the list runs across
  // problems and passes may be skipped: if the first pass is left out, the second is the first one
  // written.
  bool first = true;
  for (size_t p = 0; p < run.problems.size(); ++p)
    for (const result::PassResult& q : run.problems[p].passes) {
      // A plane needs two dimensions, so the script can start every pass on dimensions 1 and 2
      // without a check. If nothing is left, the passes array is empty and the script stops once
      // the highlighting is set up, before it builds the panel.
      if (!q.solution || q.solution->stimuli.cols < 2) continue;
      const result::Solution& s = *q.solution;
      // The problem number is the place in the run, not among the passes written, so problem 2
      // stays 2 even when problem 1 shows nothing. The script fills its dimension boxes from dim
      // and indexes the coordinates with the choice, so q.DIM has to equal the number of columns
      // of the solution's matrices.
      const std::string P = std::to_string(p + 1), dim = std::to_string(q.DIM);
      // Problem 1 with DIM 3 gets the id problem-1-dim-3, which the script copies to the data-pass
      // attribute of its drawings. The leading std::string is needed because two character
      // literals cannot be added.
      o += std::string(first ? "" : ",") + "{\"id\":\"problem-" + P + "-dim-" + dim + "\",\"problem\":" + P +
           ",\"dim\":" + dim + ",\"colour\":\"" + pass_colour(q.DIM) + "\",\"stimuli\":" + rows(s.stimuli) +
           ",\"weights\":" + rows(s.weights) + ",\"private_spaces\":";
      first = false;
      // Points into the run and copies nothing. A null pointer sends a pass without private spaces
      // into the same else branch as one whose sizes do not fit.
      const result::PrivateSpaces* ps = q.private_spaces ? &*q.private_spaces : nullptr;
      // The script puts private_spaces[k][i] in the place of stimuli[i] and also draws a line from
      // one to the other, reading both with the same indices, so the sizes have to agree. If the
      // solution has 10 stimuli in 3 dimensions and the private spaces have 10 in 2, null is
      // written and the subject box is disabled for that pass.
      if (ps && ps->stimuli == s.stimuli.rows && ps->dims == s.stimuli.cols) {
        o += "[";
        // Nests subject, stimulus and dimension in that order, since the script picks the chosen
        // subject's array first and then goes through its stimuli. The block grows with the
        // product of the three: 40 subjects, 20 stimuli and 3 dimensions make 2400 numbers for one
        // pass.
        for (int32_t k = 0; k < ps->subjects; ++k) {
          o += k ? ",[" : "[";
          for (int32_t i = 0; i < ps->stimuli; ++i) {
            o += i ? ",[" : "[";
            for (int32_t t = 0; t < ps->dims; ++t) o += (t ? "," : "") + number(ps->at(k, i, t));
            o += "]";
          }
          o += "]";
        }
        o += "]";
      } else {
        // Has to be null and not an empty array. An empty array counts as true in JavaScript, so
        // the subject box would stay enabled and choosing a subject would index into nothing.
        o += "null";
      }
      // The script draws each property as an arrow from the origin, in the stimulus space and only
      // while no private space is shown. Its length is 0.9 x reach x r times the direction, where
      // reach is the extent of the points in the view: with reach 2 and r 0.5, a direction of 1
      // along an axis ends at 0.9.
      o += ",\"properties\":[";
      bool any = false;
      for (const result::PropertyFit& f : q.property_fits) {
        // The correlation is tested for being there, not for its value, so a correlation of 0 is
        // kept and gives an arrow of no length. The direction needs one component per dimension
        // because the script indexes it with the dimensions chosen in the boxes: with 2 components
        // in a 3-dimensional pass the third would be undefined and the arrow's end not a number.
        if (!f.correlation || f.direction.size() != static_cast<size_t>(s.stimuli.cols)) continue;
        o += std::string(any ? "," : "") + "{\"name\":" + json_text(f.name) + ",\"r\":" + number(*f.correlation) +
             ",\"direction\":[";
        for (size_t t = 0; t < f.direction.size(); ++t) o += (t ? "," : "") + number(f.direction[t]);
        o += "]}";
        // Set after the continue above, so a skipped fit leaves no stray comma in front of the
        // first one written.
        any = true;
      }
      o += "]}";
    }
  // Closes the passes array and the whole object. A run without problems still gives complete
  // JSON, with all five arrays empty, which the script accepts.
  return o + "]}";
}

// Sets classes and draws into elements it makes; every text it shows goes
// in through textContent, never as markup.
const char* const kExplorerScript = R"js(
(function () {
  'use strict';
  var block = document.getElementById('talvoren-data');
  if (!block || !window.JSON || !document.querySelectorAll) return;
  var D = JSON.parse(block.textContent);
  var NS = 'http://www.w3.org/2000/svg', TURN = 0.01, STEP = Math.PI / 36, SIDE = 460, PAD = 34;
  var pinned = null, shown = null, drawn = {};
  var st = {pass: 0, subject: -1, a: 0, b: 1, d: [0, 1, 2], space: 'stimulus', R: [1, 0, 0, 0, 1, 0, 0, 0, 1]};

  function safe(s) {
    return String(s).replace(/[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, function (c) {
      return 'U+' + ('000' + c.charCodeAt(0).toString(16).toUpperCase()).slice(-4);
    });
  }
  function el(tag, attrs, text, svg) {
    var e = svg ? document.createElementNS(NS, tag) : document.createElement(tag);
    for (var k in attrs) if (attrs[k] !== null && attrs[k] !== undefined) e.setAttribute(k, attrs[k]);
    if (text !== undefined && text !== null) e.textContent = safe(text);
    return e;
  }
  function s(tag, attrs, text) { return el(tag, attrs, text, true); }
  function all(sel, root) { return Array.prototype.slice.call((root || document).querySelectorAll(sel)); }
  function nameOf(kind, id) { return (kind === 'stimulus' ? D.stimuli : D.subjects)[id - 1] || String(id); }
  function fx(v) { return (Math.round(v * 100) / 100).toString(); }

  // ---- Linked highlighting: every element carrying data-stimulus or
  // data-subject, the subject bars, and the Shepard points of a stimulus's pairs.
  all('figure.subject-correlations rect.bar, figure.stress-subjects rect.bar').forEach(function (b) {
    b.setAttribute('data-subject', b.getAttribute('data-index'));
  });
  var pairs = {};
  all('.shepard-point[data-cell]').forEach(function (p) {
    var c = +p.getAttribute('data-cell'), i = Math.floor((1 + Math.sqrt(1 + 8 * c)) / 2);
    while (i * (i - 1) / 2 > c) --i;
    while ((i + 1) * i / 2 <= c) ++i;
    var j = c - i * (i - 1) / 2;  // the pair (i + 1, j + 1), i > j
    [i + 1, j + 1].forEach(function (k) { (pairs[k] = pairs[k] || []).push(p); });
  });
  all('tr[data-stimulus] > th, tr[data-subject] > th').forEach(function (t) { t.tabIndex = 0; });

  function apply(sel) {
    shown = sel;
    all('.hl').forEach(function (e) { e.classList.remove('hl'); });
    all('.hl-stimulus, .hl-subject').forEach(function (e) { e.classList.remove('hl-stimulus', 'hl-subject'); });
    if (!sel) { status.textContent = pinned ? '' : 'Nothing highlighted.'; return; }
    var list = all('[data-' + sel.kind + '="' + sel.id + '"]');
    if (sel.kind === 'stimulus') list = list.concat(pairs[sel.id] || []);
    list.forEach(function (e) {
      e.classList.add('hl');
      var svg = e.closest('svg');
      if (svg) svg.classList.add('hl-' + sel.kind);
    });
    status.textContent = (sel.kind === 'stimulus' ? 'Stimulus ' : 'Subject ') + sel.id + ': ' + safe(nameOf(sel.kind, sel.id)) +
      (pinned && pinned.kind === sel.kind && pinned.id === sel.id ? ' (fixed; Escape or click again to clear)' : '');
  }
  function found(node) {
    var e = node && node.closest ? node.closest('[data-stimulus], [data-subject]') : null;
    if (!e) return null;
    var kind = e.hasAttribute('data-stimulus') ? 'stimulus' : 'subject';
    return {kind: kind, id: +e.getAttribute('data-' + kind)};
  }
  function same(a, b) { return !!a && !!b && a.kind === b.kind && a.id === b.id; }
  function pin(sel) { pinned = same(sel, pinned) ? null : sel; apply(pinned); }
  document.addEventListener('pointerover', function (e) {
    var t = found(e.target) || pinned;
    if (!(same(t, shown) || (!t && !shown))) apply(t);
  });
  document.addEventListener('click', function (e) { var f = found(e.target); if (f) pin(f); });
  document.addEventListener('focusin', function (e) { var f = found(e.target); if (f) apply(f); });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') { pinned = null; apply(null); }
    else if ((e.key === 'Enter' || e.key === ' ') && e.target !== find && found(e.target) && e.target.tagName !== 'SELECT') {
      e.preventDefault(); pin(found(e.target));
    }
  });

  var status = el('output', {id: 'tv-status', 'aria-live': 'polite'}, 'Nothing highlighted.');
  if (!D.passes.length) return;  // no plane to draw: the highlighting alone

  // ---- The panel.
  var panel = el('section', {id: 'explorer', 'class': 'explorer', 'aria-label': 'Linked views'});
  panel.appendChild(el('h2', {}, 'Explore'));
  panel.appendChild(el('p', {'class': 'hint'}, 'Point at or click a stimulus or subject in any figure or table to ' +
    'highlight it everywhere; Escape clears. The views below redraw a pass\'s stimulus space, as a subject\'s ' +
    'private space when one is chosen, and three dimensions in a view that turns when dragged (or with the arrow keys).'));
  var bar = el('div', {'class': 'controls'});
  panel.appendChild(bar);
  function control(label, input) {
    var l = el('label', {}, label + ' ');
    l.appendChild(input);
    bar.appendChild(l);
    return input;
  }
  var find = control('Find', el('input', {type: 'search', id: 'tv-find', list: 'tv-names', autocomplete: 'off',
                                           placeholder: 'stimulus or subject', title: 'Find a stimulus or subject by name'}));
  var names = el('datalist', {id: 'tv-names'});
  D.stimuli.forEach(function (n) { names.appendChild(el('option', {value: safe(n), label: 'stimulus'})); });
  D.subjects.forEach(function (n) { names.appendChild(el('option', {value: safe(n), label: 'subject'})); });
  bar.appendChild(names);
  function select(id, label, title) { return control(label, el('select', {id: id, title: title})); }
  function fill(box, texts, value) {
    while (box.firstChild) box.removeChild(box.firstChild);
    texts.forEach(function (t, k) { box.appendChild(el('option', {value: String(k)}, t)); });
    box.value = String(value);
  }
  var passBox = select('tv-pass', 'Pass', 'The pass whose spaces the views draw');
  fill(passBox, D.passes.map(function (p) { return 'Problem ' + p.problem + ', ' + p.dim + ' dimensions'; }), 0);
  var subjectBox = select('tv-subject', 'Subject', 'Draw the stimulus space as this subject\'s private space');
  fill(subjectBox, ['group space'].concat(D.subjects.map(function (n, k) { return 'subject ' + (k + 1) + ': ' + n; })), 0);
  var xBox = select('tv-x', 'Plane', 'Horizontal dimension'), yBox = el('select', {id: 'tv-y', title: 'Vertical dimension'});
  xBox.parentNode.appendChild(yBox);
  var clear = el('button', {type: 'button', id: 'tv-clear'}, 'Clear');
  bar.appendChild(clear);
  bar.appendChild(status);
  var views = el('div', {'class': 'figures'});
  panel.appendChild(views);
  var plane = s('svg', {id: 'tv-plane', 'class': 'chart', viewBox: '0 0 ' + SIDE + ' ' + SIDE, width: SIDE, height: SIDE, role: 'img'});
  var fig2 = el('figure', {'class': 'plot'});
  fig2.appendChild(plane);
  var cap2 = el('figcaption', {});
  fig2.appendChild(cap2);
  views.appendChild(fig2);
  var fig3 = el('figure', {'class': 'plot view3d'});
  var bar3 = el('div', {'class': 'controls'});
  fig3.appendChild(bar3);
  var dBoxes = [0, 1, 2].map(function (t) {
    var b = el('select', {id: 'tv-d' + (t + 1), title: ['First', 'Second', 'Third'][t] + ' dimension of the 3-D view'});
    bar3.appendChild(b);
    return b;
  });
  var spaceBox = el('select', {id: 'tv-space', title: 'The space the 3-D view draws'});
  fill(spaceBox, ['stimulus space', 'subject space'], 0);
  bar3.appendChild(spaceBox);
  var reset = el('button', {type: 'button', id: 'tv-reset', title: 'Turn the view back to the axes'}, 'Reset');
  bar3.appendChild(reset);
  var cube = s('svg', {id: 'tv-3d', 'class': 'chart', viewBox: '0 0 ' + SIDE + ' ' + SIDE, width: SIDE, height: SIDE,
                       role: 'img', tabindex: '0'});
  fig3.appendChild(cube);
  var cap3 = el('figcaption', {}, 'Three dimensions seen along the third: drag to turn the view (or use the arrow ' +
                                  'keys with the view focused); Reset turns it back to the axes.');
  fig3.appendChild(cap3);
  views.appendChild(fig3);
  var after = document.querySelector('section.summary');
  if (after) after.parentNode.insertBefore(panel, after.nextSibling);
  else document.querySelector('main').insertBefore(panel, document.querySelector('main').firstChild);

  // ---- Drawing.
  function pass() { return D.passes[st.pass]; }
  function stimulusAt(p, k, i) { return k >= 0 && p.private_spaces ? p.private_spaces[k][i] : p.stimuli[i]; }
  function finite(v) { return typeof v === 'number' && isFinite(v); }
  function frame(svg, title) {
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    svg.appendChild(s('title', {}, title));
    svg.setAttribute('aria-label', safe(title));
    svg.appendChild(s('rect', {'class': 'bg', x: 0.5, y: 0.5, width: SIDE - 1, height: SIDE - 1, fill: '#ffffff', stroke: '#8a8a8a'}));
  }
  function point(svg, kind, id, x, y, colour, label, extra) {
    var c = s('circle', {'class': 'mark tv-point', cx: fx(x), cy: fx(y), r: 4, fill: colour, stroke: '#ffffff', tabindex: '0'});
    c.setAttribute('data-' + kind, id);
    if (extra) for (var k in extra) c.setAttribute(k, extra[k]);
    c.appendChild(s('title', {}, (kind === 'stimulus' ? 'Stimulus ' : 'Subject ') + label));
    svg.appendChild(c);
    var right = x > SIDE * 0.6;  // labels on the right half hang to the left, inside the view
    var t = s('text', {x: fx(right ? x - 6 : x + 6), y: fx(y - 6), 'text-anchor': right ? 'end' : 'start', 'font-size': 11,
                       fill: '#1a1a1a', 'class': 'tv-label'}, label);
    t.setAttribute('data-' + kind, id);
    svg.appendChild(t);
  }
  function arrow(svg, x0, y0, x1, y1, label) {
    svg.appendChild(s('line', {x1: fx(x0), y1: fx(y0), x2: fx(x1), y2: fx(y1), stroke: '#333333', 'stroke-width': 1.5, 'class': 'tv-arrow'}));
    svg.appendChild(s('text', {x: fx(x1 + 4), y: fx(y1 - 4), 'font-size': 11, 'font-style': 'italic', fill: '#333333'}, label));
  }

  function drawPlane() {
    var p = pass(), a = st.a, b = st.b, k = p.private_spaces ? st.subject : -1;
    var reach = 0;
    function grow(v) { if (finite(v[a]) && finite(v[b])) reach = Math.max(reach, Math.abs(v[a]), Math.abs(v[b])); }
    p.stimuli.forEach(grow);
    if (p.private_spaces) p.private_spaces.forEach(function (sp) { sp.forEach(grow); });
    var scale = (SIDE / 2 - PAD) / (reach || 1), o = SIDE / 2;
    var what = k >= 0 ? 'Private space of subject ' + (k + 1) + ' (' + D.subjects[k] + ')' : 'Stimulus space';
    frame(plane, what + ', problem ' + p.problem + ', ' + p.dim + ' dimensions: dimension ' + (b + 1) + ' against ' + (a + 1));
    plane.setAttribute('data-scale', String(scale));
    plane.setAttribute('data-origin', o + ' ' + o);
    plane.setAttribute('data-axes', (a + 1) + ' ' + (b + 1));
    plane.setAttribute('data-pass', p.id);
    plane.setAttribute('data-private', String(k + 1));
    plane.appendChild(s('line', {x1: o, y1: PAD / 2, x2: o, y2: SIDE - PAD / 2, stroke: '#cccccc'}));
    plane.appendChild(s('line', {x1: PAD / 2, y1: o, x2: SIDE - PAD / 2, y2: o, stroke: '#cccccc'}));
    plane.appendChild(s('text', {x: SIDE - 8, y: o - 6, 'text-anchor': 'end', fill: '#222222', 'font-size': 12}, 'Dimension ' + (a + 1)));
    plane.appendChild(s('text', {x: o + 6, y: 16, fill: '#222222', 'font-size': 12}, 'Dimension ' + (b + 1)));
    if (k >= 0) p.stimuli.forEach(function (v, i) {
      var w = stimulusAt(p, k, i);
      if (!finite(v[a]) || !finite(v[b])) return;
      var g = s('circle', {'class': 'tv-ghost', cx: fx(o + scale * v[a]), cy: fx(o - scale * v[b]), r: 3.5, fill: '#bbbbbb',
                           'fill-opacity': 0.6, stroke: 'none'});
      g.setAttribute('data-stimulus', i + 1);
      plane.appendChild(g);
      if (finite(w[a]) && finite(w[b]))
        plane.appendChild(s('line', {x1: fx(o + scale * v[a]), y1: fx(o - scale * v[b]), x2: fx(o + scale * w[a]),
                                     y2: fx(o - scale * w[b]), stroke: '#bbbbbb', 'stroke-width': 0.8}));
    });
    else p.properties.forEach(function (f) {
      var len = 0.9 * reach * f.r;
      arrow(plane, o, o, o + scale * len * f.direction[a], o - scale * len * f.direction[b], f.name + ' (R ' + f.r.toFixed(2) + ')');
    });
    p.stimuli.forEach(function (v, i) {
      var w = stimulusAt(p, k, i);
      if (finite(w[a]) && finite(w[b])) point(plane, 'stimulus', i + 1, o + scale * w[a], o - scale * w[b], p.colour, D.stimuli[i]);
    });
    cap2.textContent = safe(what) + ': dimension ' + (b + 1) + ' against dimension ' + (a + 1) + ', equal scales, one scale for ' +
      'the group space and every private space' + (k >= 0 ? '; the group space in grey, a line from each stimulus\'s ' +
      'place there to its place in the private space.' : (p.private_spaces ? '; choose a subject to see its private space.' : '.'));
  }

  function mul(A, B) {
    var C = [];
    for (var r = 0; r < 3; ++r) for (var c = 0; c < 3; ++c) C.push(A[3 * r] * B[c] + A[3 * r + 1] * B[3 + c] + A[3 * r + 2] * B[6 + c]);
    return C;
  }
  function turn(yaw, pitch) {
    var c = Math.cos(yaw), sn = Math.sin(yaw);
    if (yaw) st.R = mul([c, 0, sn, 0, 1, 0, -sn, 0, c], st.R);
    c = Math.cos(pitch), sn = Math.sin(pitch);
    if (pitch) st.R = mul([1, 0, 0, 0, c, -sn, 0, sn, c], st.R);
    drawCube();
  }
  function drawCube() {
    var p = pass();
    if (p.dim < 3) { fig3.hidden = true; return; }
    fig3.hidden = false;
    var d = st.d, R = st.R, stim = st.space === 'stimulus', k = stim && p.private_spaces ? st.subject : -1;
    var title = (stim ? (k >= 0 ? 'Private space of subject ' + (k + 1) + ' (' + D.subjects[k] + ')' : 'Stimulus space') : 'Subject space') +
      ', problem ' + p.problem + ', ' + p.dim + ' dimensions: dimensions ' + (d[0] + 1) + ', ' + (d[1] + 1) + ' and ' + (d[2] + 1);
    frame(cube, title);
    if (d[0] === d[1] || d[0] === d[2] || d[1] === d[2]) {
      cube.appendChild(s('text', {x: 20, y: 40, fill: '#c8423b'}, 'Choose three different dimensions.'));
      return;
    }
    var rows = stim ? p.stimuli.map(function (v, i) { return stimulusAt(p, k, i); }) : p.weights;
    var reach = 0;
    function norm(v) { return Math.sqrt(v[d[0]] * v[d[0]] + v[d[1]] * v[d[1]] + v[d[2]] * v[d[2]]); }
    function grow(v) { var n = norm(v); if (finite(n)) reach = Math.max(reach, n); }
    (stim ? p.stimuli : p.weights).forEach(grow);
    if (stim && p.private_spaces) p.private_spaces.forEach(function (sp) { sp.forEach(grow); });
    reach = reach || 1;
    var scale = (SIDE / 2 - PAD) / reach, o = SIDE / 2;
    cube.setAttribute('data-rotation', R.join(' '));
    cube.setAttribute('data-scale', String(scale));
    cube.setAttribute('data-origin', o + ' ' + o);
    cube.setAttribute('data-dims', (d[0] + 1) + ' ' + (d[1] + 1) + ' ' + (d[2] + 1));
    cube.setAttribute('data-space', st.space);
    cube.setAttribute('data-pass', p.id);
    cube.setAttribute('data-private', String(k + 1));
    function at(v) {
      return [R[0] * v[0] + R[1] * v[1] + R[2] * v[2], R[3] * v[0] + R[4] * v[1] + R[5] * v[2], R[6] * v[0] + R[7] * v[1] + R[8] * v[2]];
    }
    [0, 1, 2].forEach(function (t) {
      var e = [0, 0, 0];
      e[t] = reach;
      var q = at(e);
      cube.appendChild(s('line', {x1: fx(o - scale * q[0]), y1: fx(o + scale * q[1]), x2: fx(o + scale * q[0]), y2: fx(o - scale * q[1]),
                                  stroke: '#b5b5b5', 'class': 'tv-axis'}));
      cube.appendChild(s('text', {x: fx(o + scale * q[0] * 1.04), y: fx(o - scale * q[1] * 1.04), fill: '#555555', 'font-size': 11,
                                  'text-anchor': 'middle'}, 'Dim ' + (d[t] + 1)));
    });
    if (stim && k < 0) p.properties.forEach(function (f) {
      var q = at([f.direction[d[0]], f.direction[d[1]], f.direction[d[2]]]), len = 0.9 * reach * f.r;
      arrow(cube, o, o, o + scale * len * q[0], o - scale * len * q[1], f.name);
    });
    var order = [];
    rows.forEach(function (v, i) {
      var q = at([v[d[0]], v[d[1]], v[d[2]]]);
      if (finite(q[0]) && finite(q[1]) && finite(q[2])) order.push({i: i, q: q});
    });
    order.sort(function (u, w) { return u.q[2] - w.q[2] || u.i - w.i; });
    order.forEach(function (u) {
      var colour = stim ? p.colour : (D.group_colours[u.i] || p.colour);
      point(cube, stim ? 'stimulus' : 'subject', u.i + 1, o + scale * u.q[0], o - scale * u.q[1], colour,
            (stim ? D.stimuli : D.subjects)[u.i], {'fill-opacity': fx(0.55 + 0.45 * (u.q[2] / reach + 1) / 2)});
    });
    if (!stim && D.groups.length) {
      var seen = [];
      D.groups.forEach(function (g, i) { if (g && seen.indexOf(g) < 0) seen.push(g); });
      seen.forEach(function (g, n) {
        var colour = D.group_colours[D.groups.indexOf(g)];
        cube.appendChild(s('circle', {cx: 14, cy: 20 + 16 * n, r: 4.5, fill: colour}));
        cube.appendChild(s('text', {x: 24, y: 24 + 16 * n, fill: '#333333', 'font-size': 11}, g));
      });
    }
  }

  function setPass(n) {
    st.pass = n;
    var p = pass(), dims = [];
    for (var t = 0; t < p.dim; ++t) dims.push('Dim ' + (t + 1));
    st.a = 0, st.b = 1, st.d = [0, 1, 2], st.R = [1, 0, 0, 0, 1, 0, 0, 0, 1];
    fill(xBox, dims, 0), fill(yBox, dims, 1);
    dBoxes.forEach(function (b, t) { fill(b, dims, Math.min(t, p.dim - 1)); });
    subjectBox.disabled = !p.private_spaces;
    if (!p.private_spaces) st.subject = -1, subjectBox.value = '0';
    redraw();
  }
  function redraw() { drawPlane(); drawCube(); apply(shown || pinned); }

  passBox.addEventListener('change', function () { setPass(+passBox.value); });
  subjectBox.addEventListener('change', function () { st.subject = +subjectBox.value - 1; redraw(); });
  xBox.addEventListener('change', function () { st.a = +xBox.value; redraw(); });
  yBox.addEventListener('change', function () { st.b = +yBox.value; redraw(); });
  dBoxes.forEach(function (b, t) { b.addEventListener('change', function () { st.d[t] = +b.value; redraw(); }); });
  spaceBox.addEventListener('change', function () { st.space = spaceBox.value === '1' ? 'subject' : 'stimulus'; redraw(); });
  reset.addEventListener('click', function () { st.R = [1, 0, 0, 0, 1, 0, 0, 0, 1]; redraw(); });
  clear.addEventListener('click', function () { pinned = null; apply(null); });
  var drag = null;
  cube.addEventListener('pointerdown', function (e) {
    drag = {x: e.clientX, y: e.clientY};
    if (cube.setPointerCapture) try { cube.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
    e.preventDefault();
  });
  cube.addEventListener('pointermove', function (e) {
    if (!drag) return;
    var dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    drag = {x: e.clientX, y: e.clientY};
    if (dx || dy) { turn(dx * TURN, dy * TURN); apply(shown || pinned); }
  });
  ['pointerup', 'pointercancel'].forEach(function (n) { cube.addEventListener(n, function () { drag = null; }); });
  cube.addEventListener('keydown', function (e) {
    var k = {ArrowLeft: [-STEP, 0], ArrowRight: [STEP, 0], ArrowUp: [0, -STEP], ArrowDown: [0, STEP]}[e.key];
    if (k) { e.preventDefault(); turn(k[0], k[1]); apply(shown || pinned); }
    else if (e.key === 'Home') { e.preventDefault(); st.R = [1, 0, 0, 0, 1, 0, 0, 0, 1]; redraw(); }
  });
  find.addEventListener('input', function () {
    var q = find.value.trim().toLowerCase();
    if (!q) return;
    var hit = null;
    [function (n) { return n.toLowerCase() === q; }, function (n) { return n.toLowerCase().indexOf(q) === 0; },
     function (n) { return n.toLowerCase().indexOf(q) >= 0; }].some(function (test) {
      ['stimulus', 'subject'].some(function (kind) {
        (kind === 'stimulus' ? D.stimuli : D.subjects).some(function (n, i) { if (test(safe(n))) hit = {kind: kind, id: i + 1}; return hit; });
        return hit;
      });
      return hit;
    });
    if (hit) { pinned = hit; apply(hit); } else status.textContent = 'No stimulus or subject is called that.';
  });
  setPass(0);
})();
)js";
// Highlights by class, over whatever colours the figures carry.
const char* const kExplorerStyle = R"css(
.hl-stimulus [data-stimulus]:not(.hl),.hl-stimulus .shepard-point:not(.hl),.hl-subject [data-subject]:not(.hl){opacity:.22}
.chart circle.hl,.chart rect.hl{stroke:#111 !important;stroke-width:2.5px !important;opacity:1}
.chart ellipse.hl,.chart path.hl{stroke:#111 !important;stroke-opacity:1 !important;stroke-width:2px !important}
.chart ellipse.hl{fill-opacity:.3 !important}
.chart .shepard-point.hl{fill:#111 !important;fill-opacity:1 !important;stroke:none !important}
.chart text.hl{font-weight:700}
.chart g.hl rect{stroke:#111;stroke-width:2.5px}
tr.hl>*{background:#fff1a8}
figure.hl{outline:2px solid #111;outline-offset:2px}
.explorer .controls{display:flex;flex-wrap:wrap;gap:6px 14px;align-items:center;margin:8px 0;font-size:14px}
.explorer select,.explorer input,.explorer button{font:inherit;font-size:13.5px;max-width:18em}
.explorer output{color:var(--muted);flex-basis:100%}
.explorer .hint{color:var(--muted);font-size:13.5px;max-width:900px}
#tv-3d{cursor:grab;touch-action:none}
.explorer :focus-visible,tr th:focus-visible{outline:2px solid var(--accent);outline-offset:1px}
@media print{.explorer{display:none}}
)css";

}  // namespace talvoren::html::detail
