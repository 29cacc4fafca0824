// The correlation heatmap: one square per pair of variables, coloured on a
// diverging scale from -1 (blue) through 0 (near white) to 1 (red), with the
// value printed in it, the names along the left and (slanted) along the top,
// and the colour scale as a legend on the right.
//
// Text widths are estimated at 0.62 em per character, so that long names
// get room without the renderer's font metrics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "number.h"
#include "report.h"
#include "sink.h"
#include "text.h"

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

}  // namespace

void write_svg(const Report& r, Sink& out) {
  if (!r.packed_corr)
    throw std::logic_error("write_svg: the report has no correlations");
  const std::size_t p = r.variables.size();
  const double font = 12.0;
  const double char_width = 0.62 * font;
  const double cell = 52.0;
  std::size_t longest = 1;
  for (const std::string& v : r.variables) {
    longest = std::max(longest, characters(v));
  }
  const double name_width = longest * char_width;
  const double slant = std::sqrt(0.5);  // column names run at 45 degrees

  const double margin = 16.0;
  const double title_height = 52.0;
  const double left = margin + name_width + 8.0;
  const double top = title_height + name_width * slant + 16.0;
  const double grid = cell * static_cast<double>(p);
  // How far the slanted column names reach past the grid's right edge.
  double overhang = 0.0;
  for (std::size_t j = 0; j < p; ++j) {
    const double reach =
        cell * (j + 0.5) + characters(r.variables[j]) * char_width * slant;
    overhang = std::max(overhang, reach - grid);
  }
  const double legend_x = left + grid + std::max(24.0, overhang + 12.0);
  const double legend_width = 18.0;
  const double legend_height = std::max(160.0, grid);
  const double width =
      legend_x + legend_width + 8.0 + 4.0 * char_width + margin;
  const double height = top + std::max(grid, legend_height) + margin + 20.0;

  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) +
         "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " +
         num(height) +
         "\" font-family=\"DejaVu Sans, Arial, sans-serif\" "
         "font-size=\"" +
         num(font) + "\">\n";
  out += "<title>Correlations of " + xml_escape(r.dataset) + "</title>\n";
  out +=
      "<defs>\n<linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" "
      "y2=\"0\">\n";
  for (int k = 0; k <= kScaleSteps; ++k) {
    out += "<stop offset=\"" + num(100.0 * k / kScaleSteps) +
           "%\" stop-color=\"" + hex(kScale[k]) + "\"/>\n";
  }
  out += "</linearGradient>\n</defs>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

  char buffer[64];
  if (is_finite(r.nobs) && r.nobs == std::floor(r.nobs) && r.nobs < 1e15) {
    std::snprintf(buffer, sizeof buffer, "N = %.0f", r.nobs);
  } else {
    std::snprintf(buffer, sizeof buffer, "N = %.7g", r.nobs);
  }
  std::string subtitle = buffer;
  if (!r.weight.empty() || !r.freq.empty()) {
    std::snprintf(buffer, sizeof buffer, "%.7g", r.sumwt);
    subtitle += ", sum of weights " + std::string(buffer);
  }
  out += "<text x=\"" + num(margin) + "\" y=\"" + num(margin + font) +
         "\" font-size=\"" + num(font + 3) + "\" font-weight=\"bold\">" +
         "Correlations, " + xml_escape(r.dataset) + "</text>\n";
  out += "<text x=\"" + num(margin) + "\" y=\"" + num(margin + 2.4 * font) +
         "\" fill=\"#555555\">" + xml_escape(subtitle) + "</text>\n";

  // Names: rows right-aligned against the grid, columns slanted upwards.
  out += "<g id=\"row-names\" text-anchor=\"end\">\n";
  for (std::size_t i = 0; i < p; ++i) {
    out += "<text x=\"" + num(left - 6.0) + "\" y=\"" +
           num(top + cell * (i + 0.5) + font * 0.35) + "\">" +
           xml_escape(r.variables[i]) + "</text>\n";
  }
  out += "</g>\n<g id=\"column-names\">\n";
  for (std::size_t j = 0; j < p; ++j) {
    const double x = left + cell * (j + 0.5);
    const double y = top - 6.0;
    out += "<text x=\"" + num(x) + "\" y=\"" + num(y) +
           "\" transform=\"rotate(-45 " + num(x) + " " + num(y) + ")\">" +
           xml_escape(r.variables[j]) + "</text>\n";
  }
  out += "</g>\n";

  out += "<g id=\"cells\" text-anchor=\"middle\" font-size=\"" + num(font - 1) +
         "\">\n";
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
             "\" stroke=\"#ffffff\"><title>" + xml_escape(r.variables[i]) +
             " / " + xml_escape(r.variables[j]) + ": " +
             (finite ? shortest(v) : "n/a") + "</title></rect>\n";
      const bool dark = finite && std::fabs(v) > 0.55;
      out += "<text x=\"" + num(x + cell / 2) + "\" y=\"" +
             num(y + cell / 2 + font * 0.35) + "\" fill=\"" +
             (dark ? "#ffffff" : "#222222") + "\">" + value + "</text>\n";
    }
  }
  out += "</g>\n";

  // The legend: the scale from -1 at the bottom to 1 at the top.
  out += "<g id=\"legend\">\n";
  out += "<rect x=\"" + num(legend_x) + "\" y=\"" + num(top) + "\" width=\"" +
         num(legend_width) + "\" height=\"" + num(legend_height) +
         "\" fill=\"url(#scale)\" stroke=\"#888888\"/>\n";
  for (int k = 0; k <= 4; ++k) {
    const double value = 1.0 - 0.5 * k;
    const double y = top + legend_height * k / 4.0;
    char label[16];
    std::snprintf(label, sizeof label, "%g", value);
    out += "<line x1=\"" + num(legend_x + legend_width) + "\" y1=\"" + num(y) +
           "\" x2=\"" + num(legend_x + legend_width + 4) + "\" y2=\"" + num(y) +
           "\" stroke=\"#888888\"/>\n";
    out += "<text x=\"" + num(legend_x + legend_width + 7) + "\" y=\"" +
           num(y + font * 0.35) + "\">" + label + "</text>\n";
  }
  out += "</g>\n</svg>\n";
}

std::string format_svg(const Report& r) {
  Sink out;
  write_svg(r, out);
  return out.text();
}

}  // namespace zolcorr
