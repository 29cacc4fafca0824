// The JSON document: the fields in a fixed order, one top-level field per
// line, a number array on one line and the correlation matrix one row per
// line. The bytes depend only on the report, so two builds that computed the
// same bits print the same document.
#include <string>

#include "common/number.h"
#include "common/text.h"
#include "report/report.h"
#include "report/sink.h"

namespace zolcorr {
namespace {

// A JSON string; a byte that is not part of UTF-8 is shown as the text \xHH.
void put_string(Sink& out, const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      ++i;
    } else {
      std::size_t n = utf8_length(s, i);
      if (n == 0) {
        out += "\\\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        ++i;
      } else {
        out.append(s, i, n);
        i += n;
      }
    }
  }
  out.push_back('"');
}

// A name or a group's value: utf8_name(), so that two names stay two
// strings.
void put_name(Sink& out, const std::string& s) { put_string(out, utf8_name(s)); }

void put_names(Sink& out, const std::vector<std::string>& values) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    put_name(out, values[i]);
  }
  out.push_back(']');
}

void put_number(Sink& out, double value) {
  if (is_finite(value)) {
    append_number(out.buffer(), value);
  } else {
    out += "null";
  }
}

template <typename Numbers>
void put_numbers(Sink& out, const Numbers& values, std::size_t begin,
                 std::size_t count) {
  out.push_back('[');
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    put_number(out, values[begin + i]);
  }
  out.push_back(']');
}

void put_optional_numbers(Sink& out,
                          const std::optional<std::vector<double>>& values) {
  if (values) {
    put_numbers(out, *values, 0, values->size());
  } else {
    out += "null";
  }
}

void put_strings(Sink& out, const std::vector<std::string>& values) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    put_string(out, values[i]);
  }
  out.push_back(']');
}

void put_key(Sink& out, const char* key, bool first = false) {
  out += first ? "\n  \"" : ",\n  \"";
  out += key;
  out += "\": ";
}

// A packed matrix as rows of the full one, like "corr".
void put_matrix(Sink& out, const std::vector<double>* packed, std::size_t p) {
  if (!packed) {
    out += "null";
    return;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < p; ++i) {
    out += i == 0 ? "\n    [" : ",\n    [";
    for (std::size_t j = 0; j < p; ++j) {
      if (j > 0) out += ", ";
      put_number(out, Report::at(*packed, i, j));
    }
    out.push_back(']');
  }
  if (p > 0) out += "\n  ";
  out.push_back(']');
}

void put_matrix(Sink& out, const std::optional<std::vector<double>>& packed,
                std::size_t p) {
  put_matrix(out, packed ? &*packed : nullptr, p);
}

// The fields of --pvalues and --cov, present only when asked; a matrix the
// request could not give is null, with the reason beside it.
void put_derived(Sink& out, const Report& r) {
  const std::size_t p = r.request.variables.size();
  const PairInference* inference = r.inference ? &*r.inference : nullptr;
  static const std::optional<std::vector<double>> kNone;
  if (r.inference_asked) {
    put_key(out, "alpha");
    if (inference) {
      put_number(out, inference->alpha);
    } else {
      out += "null";
    }
    put_key(out, "p");
    put_matrix(out, inference ? inference->p_values : kNone, p);
    if (inference && !inference->p_values) {
      put_key(out, "p_note");
      put_string(out, inference->p_reason);
    }
    if (inference && inference->adjust != PAdjust::none) {
      put_key(out, "p_adjust");
      put_string(out, p_adjust_name(inference->adjust));
      put_key(out, "p_adjusted");
      put_matrix(out, inference->p_adjusted, p);
    }
    put_key(out, "ci_low");
    put_matrix(out, inference ? inference->ci_low : kNone, p);
    put_key(out, "ci_high");
    put_matrix(out, inference ? inference->ci_high : kNone, p);
    if (inference && !inference->ci_low) {
      put_key(out, "ci_note");
      put_string(out, inference->ci_reason);
    }
  }
  if (r.cov_asked) {
    put_key(out, "cov");
    put_matrix(out, r.packed_cov, p);
  }
  if (!r.notes.empty()) {
    put_key(out, "notes");
    put_strings(out, r.notes);
  }
}

// With --by: the group's BY values, first.
void put_group(Sink& out, const Report& r) {
  put_key(out, "group", true);
  out.push_back('{');
  for (std::size_t i = 0; i < r.by.size(); ++i) {
    if (i > 0) out += ", ";
    put_name(out, r.by[i]);
    out += ": ";
    // An empty key value is a missing one (grouping.h).
    if (r.group[i].empty()) {
      out += "null";
    } else {
      put_name(out, r.group[i]);
    }
  }
  out.push_back('}');
}

// How the step went: result, ending, printed lines, pass, block length and
// the variables.
void put_step(Sink& out, const Report& r) {
  put_key(out, "result", r.by.empty());
  out += r.result ? std::to_string(*r.result) : "null";
  put_key(out, "ended");
  if (r.ended == zol::StepEnd::returned) {
    out += "null";
  } else {
    put_string(out, ending_name(r.ended));
  }
  put_key(out, "printed");
  put_strings(out, r.printed);
  put_key(out, "pass");
  put_string(out, r.pass ? zol::to_string(*r.pass) : "");
  put_key(out, "block_rows");
  out += std::to_string(r.block_rows);
  put_key(out, "variables");
  put_names(out, r.request.variables);
}

// The module's messages, one per line: number, arguments (counts, then
// doubles) and text.
void put_messages(Sink& out, const std::vector<ReportMessage>& messages) {
  put_key(out, "messages");
  out.push_back('[');
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ReportMessage& m = messages[i];
    out += i == 0 ? "\n    " : ",\n    ";
    out += "{\"number\": " + std::to_string(m.number) + ", \"args\": [";
    bool first = true;
    for (int32_t count : m.counts) {
      if (!first) out += ", ";
      out += std::to_string(count);
      first = false;
    }
    for (double value : m.values) {
      if (!first) out += ", ";
      put_number(out, value);
      first = false;
    }
    out += "], \"text\": ";
    put_string(out, m.text);
    out.push_back('}');
  }
  if (!messages.empty()) out += "\n  ";
  out.push_back(']');
}

// What the module left in its outputs, and the statistics derived from it.
void put_results(Sink& out, const Report& r) {
  put_key(out, "nobs");
  put_number(out, r.nobs);
  put_key(out, "sumwt");
  put_number(out, r.sumwt);
  put_key(out, "divisor");
  if (r.divisor) {
    put_number(out, *r.divisor);
  } else {
    out += "null";
  }
  put_key(out, "means");
  put_optional_numbers(out, r.means);
  put_key(out, "stddevs");
  put_optional_numbers(out, r.stddevs);
  put_key(out, "roots");
  put_optional_numbers(out, r.roots);

  put_key(out, "corr");
  put_matrix(out, r.packed_corr, r.request.variables.size());
  if (r.method != Method::pearson) {
    put_key(out, "method");
    put_string(out, r.method == Method::spearman ? "spearman" : "kendall");
  }
  if (!r.partial_on.empty()) {
    put_key(out, "partial_on");
    put_names(out, r.partial_on);
  }
  put_derived(out, r);
  put_key(out, "stats");
  if (r.stats) {
    put_numbers(out, *r.stats, 0, r.stats->size());
  } else {
    out += "null";
  }
}

// A name field, or null when it is empty.
void put_name_or_null(Sink& out, const std::string& name) {
  if (name.empty()) {
    out += "null";
  } else {
    put_name(out, name);
  }
}

// Fields beyond the fixed set: what was asked, and the host calls.
void put_request(Sink& out, const Report& r) {
  put_key(out, "dataset");
  put_string(out, r.dataset);
  put_key(out, "rows");
  out += std::to_string(r.rows);
  put_key(out, "freq");
  put_name_or_null(out, r.request.freq);
  put_key(out, "weight");
  put_name_or_null(out, r.request.weight);
  put_key(out, "vardef");
  put_string(out, r.request.vardef);
  put_key(out, "uncorrected");
  out += r.request.uncorrected ? "true" : "false";
  put_key(out, "host_calls");
  out.push_back('{');
  for (std::size_t i = 0; i < r.host_calls.size(); ++i) {
    if (i > 0) out += ", ";
    put_string(out, r.host_calls[i].first);
    out += ": " + std::to_string(r.host_calls[i].second);
  }
  out.push_back('}');
}

}  // namespace

void write_json(const Report& r, Sink& out) {
  out += "{";
  if (!r.by.empty()) put_group(out, r);
  put_step(out, r);
  put_messages(out, r.messages);
  put_results(out, r);
  put_request(out, r);
  out += "\n}\n";
}

std::string format_json(const Report& r) {
  Sink out;
  write_json(r, out);
  return out.text();
}

}  // namespace zolcorr
