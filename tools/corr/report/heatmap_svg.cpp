// The correlation heatmap: one square per pair of variables, coloured on a
// diverging scale from -1 (blue) through 0 (near white) to 1 (red), with the
// value printed in it, the names along the left and (slanted) along the top,
// and the colour scale as a legend on the right. With --by, small
// multiples: one such panel per group, headed by its key, in order of first
// appearance, rows of panels as wide as the square root of their number,
// and one legend for all; a group without correlations gets an empty panel
// that says so.
//
// Text widths are estimated at 0.62 em per character, so that long names
// get room without the renderer's font metrics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/number.h"
#include "common/text.h"
#include "report/report.h"
#include "report/sink.h"

namespace zolcorr {
namespace {

struct Rgb {
  double r, g, b;
};

// The colour scale, from -1 to 1 in steps of 1/3.
const Rgb kScale[] = {
    {0x21, 0x66, 0xac}, {0x67, 0xa9, 0xcf}, {0xd1, 0xe5, 0xf0},
    {0xf7, 0xf7, 0xf7}, {0xfd, 0xdb, 0xc7}, {0xef, 0x8a, 0x62},
    {0xb2, 0x18, 0x2b},
};
constexpr int kScaleSteps = 6;

std::string hex(const Rgb& c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x",
                static_cast<int>(std::lround(c.r)),
                static_cast<int>(std::lround(c.g)),
                static_cast<int>(std::lround(c.b)));
  return buffer;
}

// The colour of a correlation; values past -1 or 1 take the end colours.
Rgb colour(double r) {
  double t = (std::min(1.0, std::max(-1.0, r)) + 1.0) / 2.0 * kScaleSteps;
  int k = std::min(kScaleSteps - 1, static_cast<int>(std::floor(t)));
  double f = t - k;
  const Rgb& a = kScale[k];
  const Rgb& b = kScale[k + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

std::string num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

// The size of one matrix with its names, the same for every panel of a
// run, since every group has the same variables.
struct Geometry {
  double font = 12.0;
  double char_width = 0.62 * 12.0;
  double cell = 52.0;
  double slant = std::sqrt(0.5);  // column names run at 45 degrees
  double name_width = 0;          // the longest name
  double grid = 0;                // the matrix's side
  double overhang = 0;  // how far slanted names reach past the grid's right
  double above = 0;     // the slanted names' height above the grid

  explicit Geometry(const std::vector<std::string>& variables) {
    std::size_t longest = 1;
    for (const std::string& v : variables) {
      longest = std::max(longest, characters(printable_name(v)));
    }
    name_width = longest * char_width;
    grid = cell * static_cast<double>(variables.size());
    for (std::size_t j = 0; j < variables.size(); ++j) {
      const double reach =
          cell * (j + 0.5) +
          characters(printable_name(variables[j])) * char_width * slant;
      overhang = std::max(overhang, reach - grid);
    }
    above = name_width * slant + 16.0;
  }
  // The room left of the grid for the row names.
  double names_left() const { return name_width + 8.0; }
  // From the grid's right edge to what follows it (the legend, a panel).
  double gap_right() const { return std::max(24.0, overhang + 12.0); }
  double legend_height() const { return std::max(160.0, grid); }
};

const double kLegendWidth = 18.0;

void open_svg(double width, double height, double font,
              const std::string& title, Sink& out) {
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) +
         "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " +
         num(height) +
         "\" font-family=\"DejaVu Sans, Arial, sans-serif\" "
         "font-size=\"" +
         num(font) + "\">\n";
  out += "<title>" + xml_escape(title) + "</title>\n";
  out +=
      "<defs>\n<linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" "
      "y2=\"0\">\n";
  for (int k = 0; k <= kScaleSteps; ++k) {
    out += "<stop offset=\"" + num(100.0 * k / kScaleSteps) +
           "%\" stop-color=\"" + hex(kScale[k]) + "\"/>\n";
  }
  out += "</linearGradient>\n</defs>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
}

// "N = 32, sum of weights 63.1".
std::string counts_line(const Report& r) {
  char buffer[64];
  if (is_finite(r.nobs) && r.nobs == std::floor(r.nobs) && r.nobs < 1e15) {
    std::snprintf(buffer, sizeof buffer, "N = %.0f", r.nobs);
  } else {
    std::snprintf(buffer, sizeof buffer, "N = %.7g", r.nobs);
  }
  std::string line = buffer;
  if (!r.request.weight.empty() || !r.request.freq.empty()) {
    std::snprintf(buffer, sizeof buffer, "%.7g", r.sumwt);
    line += ", sum of weights " + std::string(buffer);
  }
  return line;
}

// A heading line and the line under it, from (x, y) down.
void headings(double x, double y, double font, const std::string& title,
              const std::string& subtitle, Sink& out) {
  out += "<text x=\"" + num(x) + "\" y=\"" + num(y + font) +
         "\" font-size=\"" + num(font + 3) + "\" font-weight=\"bold\">" +
         xml_escape(title) + "</text>\n";
  out += "<text x=\"" + num(x) + "\" y=\"" + num(y + 2.4 * font) +
         "\" fill=\"#555555\">" + xml_escape(subtitle) + "</text>\n";
}

// The names and the coloured cells of r's matrix, its grid's top left
// corner at (left, top). `id` prefixes the groups' ids.
void draw_matrix(const Report& r, const Geometry& g, double left, double top,
                 const std::string& id, Sink& out) {
  const std::size_t p = r.request.variables.size();
  const double font = g.font;
  const double cell = g.cell;
  // Names: rows right-aligned against the grid, columns slanted upwards.
  out += "<g id=\"" + id + "row-names\" text-anchor=\"end\">\n";
  for (std::size_t i = 0; i < p; ++i) {
    out += "<text x=\"" + num(left - 6.0) + "\" y=\"" +
           num(top + cell * (i + 0.5) + font * 0.35) + "\">" +
           xml_escape(printable_name(r.request.variables[i])) + "</text>\n";
  }
  out += "</g>\n<g id=\"" + id + "column-names\">\n";
  for (std::size_t j = 0; j < p; ++j) {
    const double x = left + cell * (j + 0.5);
    const double y = top - 6.0;
    out += "<text x=\"" + num(x) + "\" y=\"" + num(y) +
           "\" transform=\"rotate(-45 " + num(x) + " " + num(y) + ")\">" +
           xml_escape(printable_name(r.request.variables[j])) + "</text>\n";
  }
  out += "</g>\n";

  out += "<g id=\"" + id + "cells\" text-anchor=\"middle\" font-size=\"" +
         num(font - 1) + "\">\n";
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < p; ++j) {
      const double v = r.correlation(i, j);
      const double x = left + cell * j;
      const double y = top + cell * i;
      const bool finite = is_finite(v);
      const std::string fill = finite ? hex(colour(v)) : "#bdbdbd";
      char value[32];
      if (finite) {
        // A value that rounds to zero is shown as 0.00 whatever its sign.
        std::snprintf(value, sizeof value, "%.2f", v);
        if (std::strcmp(value, "-0.00") == 0) std::strcpy(value, "0.00");
      } else {
        std::snprintf(value, sizeof value, "n/a");
      }
      out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" +
             num(cell) + "\" height=\"" + num(cell) + "\" fill=\"" + fill +
             "\" stroke=\"#ffffff\"><title>" + xml_escape(printable_name(r.request.variables[i])) +
             " / " + xml_escape(printable_name(r.request.variables[j])) + ": " +
             (finite ? shortest(v) : "n/a") + "</title></rect>\n";
      const bool dark = finite && std::fabs(v) > 0.55;
      out += "<text x=\"" + num(x + cell / 2) + "\" y=\"" +
             num(y + cell / 2 + font * 0.35) + "\" fill=\"" +
             (dark ? "#ffffff" : "#222222") + "\">" + value + "</text>\n";
    }
  }
  out += "</g>\n";
}

// The legend: the scale from -1 at the bottom to 1 at the top.
void draw_legend(double x, double top, double height, double font,
                 Sink& out) {
  out += "<g id=\"legend\">\n";
  out += "<rect x=\"" + num(x) + "\" y=\"" + num(top) + "\" width=\"" +
         num(kLegendWidth) + "\" height=\"" + num(height) +
         "\" fill=\"url(#scale)\" stroke=\"#888888\"/>\n";
  for (int k = 0; k <= 4; ++k) {
    const double value = 1.0 - 0.5 * k;
    const double y = top + height * k / 4.0;
    char label[16];
    std::snprintf(label, sizeof label, "%g", value);
    out += "<line x1=\"" + num(x + kLegendWidth) + "\" y1=\"" + num(y) +
           "\" x2=\"" + num(x + kLegendWidth + 4) + "\" y2=\"" + num(y) +
           "\" stroke=\"#888888\"/>\n";
    out += "<text x=\"" + num(x + kLegendWidth + 7) + "\" y=\"" +
           num(y + font * 0.35) + "\">" + label + "</text>\n";
  }
  out += "</g>\n";
}

// Why a group's panel is empty, under "no correlations".
std::string why_empty(const Report& r) {
  if (!r.result) return "(the step was ended)";
  return "(result " + std::to_string(*r.result) + ")";
}

// What the cells hold: "Correlations", "Spearman correlations" or
// "Kendall's tau-b", and with --partial the variables held constant.
std::string matrix_title(const Report& r) {
  std::string title = r.method == Method::spearman  ? "Spearman correlations"
                      : r.method == Method::kendall ? "Kendall's tau-b"
                                                    : "Correlations";
  if (!r.partial_on.empty()) {
    title += ", partial on ";
    for (std::size_t k = 0; k < r.partial_on.size(); ++k) {
      title += (k ? ", " : "") + printable_name(r.partial_on[k]);
    }
  }
  return title;
}

}  // namespace

namespace {

const double kMargin = 16.0;

// Where a single matrix's parts go.
struct SingleLayout {
  explicit SingleLayout(const Report& r) : g(r.request.variables) {
    left = kMargin + g.names_left();
    top = title_height + g.above;
    legend_x = left + g.grid + g.gap_right();
    width = legend_x + kLegendWidth + 8.0 + 4.0 * g.char_width + kMargin;
    height = top + std::max(g.grid, g.legend_height()) + kMargin + 20.0;
  }
  Geometry g;
  double title_height = 52.0;
  double left, top, legend_x, width, height;
};

// Where the panels of a grouped heatmap go.
struct GroupsLayout {
  explicit GroupsLayout(const std::vector<Report>& reports)
      : g(reports.front().request.variables) {
    // A panel: its group's key and counts, the slanted names, the grid;
    // wide enough for the key, in the heading's larger font, and the counts.
    heading_height = 2.4 * g.font + 10.0;
    // An empty panel's frame holds its two lines of text.
    frame = std::max(g.grid, 22.0 * g.char_width);
    const bool some_empty =
        std::any_of(reports.begin(), reports.end(),
                    [](const Report& r) { return !r.packed_corr; });
    panel_width =
        g.names_left() +
        std::max(g.grid + g.gap_right(), some_empty ? frame + 24.0 : 0.0);
    for (const Report& r : reports) {
      const double key_width = characters(group_label(r.by, r.group)) *
                               g.char_width * (g.font + 3) / g.font;
      const double counts_width = characters(counts_line(r)) * g.char_width;
      panel_width =
          std::max(panel_width, std::max(key_width, counts_width) + 24.0);
    }
    panel_height = heading_height + g.above + g.grid + 24.0;
    // Panels fill rows of about the square root of their number.
    const std::size_t n = reports.size();
    columns = 1;
    while (columns * columns < n) ++columns;
    rows = (n + columns - 1) / columns;
    panels_top = kMargin + title_height;
    legend_x = kMargin + panel_width * columns;
    legend_top = panels_top + heading_height + g.above;
    width = legend_x + kLegendWidth + 8.0 + 4.0 * g.char_width + kMargin;
    height = std::max(panels_top + panel_height * rows,
                      legend_top + g.legend_height() + 20.0) +
             kMargin;
  }
  Geometry g;
  double title_height = 44.0;
  double heading_height, frame, panel_width, panel_height;
  std::size_t columns, rows;
  double panels_top, legend_x, legend_top, width, height;
};

std::string thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int k = static_cast<int>(digits.size()) - 3; k > 0; k -= 3) {
    digits.insert(static_cast<std::size_t>(k), ",");
  }
  return digits;
}

}  // namespace

void write_svg(const Report& r, Sink& out) {
  if (!r.packed_corr)
    throw std::logic_error("write_svg: the report has no correlations");
  const SingleLayout l(r);
  open_svg(l.width, l.height, l.g.font, matrix_title(r) + " of " + r.dataset,
           out);
  headings(kMargin, kMargin, l.g.font, matrix_title(r) + ", " + r.dataset,
           counts_line(r), out);
  draw_matrix(r, l.g, l.left, l.top, "", out);
  draw_legend(l.legend_x, l.top, l.g.legend_height(), l.g.font, out);
  out += "</svg>\n";
}

void write_svg_groups(const std::vector<Report>& reports, Sink& out) {
  if (std::none_of(reports.begin(), reports.end(),
                   [](const Report& r) { return bool(r.packed_corr); })) {
    throw std::logic_error("write_svg_groups: no group has correlations");
  }
  const Report& first = reports.front();
  const GroupsLayout l(reports);
  const Geometry& g = l.g;
  const std::size_t n = reports.size();

  std::string by;
  for (const std::string& b : first.by) {
    by += (by.empty() ? "" : ", ") + printable_name(b);
  }
  open_svg(l.width, l.height, g.font,
           matrix_title(first) + " of " + first.dataset + " by " + by, out);
  headings(kMargin, kMargin, g.font,
           matrix_title(first) + " by " + by + ", " + first.dataset,
           std::to_string(n) + (n == 1 ? " group" : " groups") +
               " in order of first appearance",
           out);
  for (std::size_t k = 0; k < n; ++k) {
    const Report& r = reports[k];
    const std::string id = "group" + std::to_string(k + 1) + "-";
    const double x =
        kMargin + l.panel_width * static_cast<double>(k % l.columns);
    const double y =
        l.panels_top + l.panel_height * static_cast<double>(k / l.columns);
    const double left = x + g.names_left();
    const double top = y + l.heading_height + g.above;
    out += "<g id=\"" + id + "panel\">\n";
    headings(x, y, g.font, group_label(r.by, r.group), counts_line(r), out);
    if (r.packed_corr) {
      draw_matrix(r, g, left, top, id, out);
    } else {
      const double height = std::max(g.grid, 3.0 * g.font);
      out += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" +
             num(l.frame) + "\" height=\"" + num(height) +
             "\" fill=\"#f4f4f4\" stroke=\"#bdbdbd\"/>\n";
      out += "<text x=\"" + num(left + l.frame / 2) + "\" y=\"" +
             num(top + height / 2 - 0.25 * g.font) +
             "\" text-anchor=\"middle\" fill=\"#555555\">no correlations"
             "<tspan x=\"" + num(left + l.frame / 2) + "\" dy=\"" +
             num(1.2 * g.font) + "\">" + why_empty(r) + "</tspan></text>\n";
    }
    out += "</g>\n";
  }
  draw_legend(l.legend_x, l.legend_top, g.legend_height(), g.font, out);
  out += "</svg>\n";
}

std::string heatmap_note(const std::vector<Report>& reports) {
  if (reports.empty()) return "";
  const bool groups = !reports.front().by.empty();
  const std::size_t p = reports.front().request.variables.size();
  double width, height;
  if (groups) {
    const GroupsLayout l(reports);
    width = l.width;
    height = l.height;
  } else {
    const SingleLayout l(reports.front());
    width = l.width;
    height = l.height;
  }
  const uint64_t cells = uint64_t(p) * p * reports.size();
  if (p <= kHeatmapLegibleVariables && width <= kHeatmapLegibleSide &&
      height <= kHeatmapLegibleSide) {
    return "";
  }
  // About 200 bytes of markup per cell.
  const double megabytes = static_cast<double>(cells) * 200.0 / 1e6;
  char size[32];
  std::snprintf(size, sizeof size, "%.0f MB", megabytes < 1 ? 1.0 : megabytes);
  return "the heatmap will be " + thousands(uint64_t(width)) + " x " +
         thousands(uint64_t(height)) + " px with " + thousands(cells) +
         " cells (" + std::to_string(p) + " variables" +
         (groups ? ", " + thousands(reports.size()) + " panels" : "") +
         "), about " + size +
         ": more than a heatmap can show legibly (past " +
         std::to_string(kHeatmapLegibleVariables) + " variables or " +
         thousands(uint64_t(kHeatmapLegibleSide)) +
         " px a side); the other outputs hold every value";
}

std::string format_svg(const Report& r) {
  Sink out;
  write_svg(r, out);
  return out.text();
}

}  // namespace zolcorr
