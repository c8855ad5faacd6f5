/*
 * Carries a run from command line arguments to the written JSON file and an exit status.
 * runGenerator parses the arguments and hands the options to Run, whose execute validates and
 * parses the inputs, loads or generates a document, edits it in a fixed order, writes it and
 * reports. A failed required step returns through fail with status 1, while missing or unparseable
 * metadata merely brings a warning and a generated base document. Standard exceptions and other
 * throws from the run are turned into status 1 at the outer edge.
 */
#include "pipeline.hpp"

#include <exception>

#include "bundle_record.hpp"
#include "cli.hpp"
#include "install_dependency.hpp"
#include "logger.hpp"
#include "master_dependency.hpp"
#include "output.hpp"
#include "package_merge.hpp"
#include "placeholders.hpp"
#include "prerequisite_meta.hpp"
#include "text_util.hpp"
#include "xml_reader.hpp"

namespace quillmore {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// A value of blanks alone counts as not provided, in line with how execute treats these two
// options.
std::string orNotProvided(const std::string& value) {
  std::string trimmed = trim(value);
  return trimmed.empty() ? "(not provided)" : trimmed;
}

std::string parsedCounts(const XMLInfo& info) {
  return std::to_string(info.ElementCount) + " elements, " + std::to_string(info.AttributeCount) +
         " attributes, " + std::to_string(info.ValueCount) + " values";
}

// Holds references to the options and streams, so they must outlive it; runGenerator keeps them in
// scope for the whole run. The logger is given the same out stream, so log lines and the final
// report share it.
class Run {
 public:
  Run(const Options& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err), log_("quillmore", {&out}) {}

  int execute();

 private:
  // Reports a failed step on both channels and gives the exit status.
  int fail(const std::string& errText, const std::string& logText) {
    err_ << errText << '\n';
    err_.flush();
    log_.info(logText);
    return 1;
  }
  // Writes to err alone; callers log the same text themselves.
  void warn(const std::string& text) {
    err_ << "warning: " << text << '\n';
    err_.flush();
  }
  void logInputParameters();

  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  Logger log_;
};

void Run::logInputParameters() {
  log_.info("Input parameters");
  log_.info("  -bpxml: " + options_.bpxml);
  log_.info("  -metaxml: " + options_.metaxml);
  log_.info("  -mdxml: " + options_.mdxml);
  log_.info("  -packages: " + options_.packages);
  log_.info("  -metadatajson: " + orNotProvided(options_.metadatajson));
  log_.info("  -prereqmetaxml: " + orNotProvided(options_.prereqmetaxml));
  log_.info("  -out: " + options_.out);
  log_.info("  -gen: " + options_.gen);
}

int Run::execute() {
  log_.info("Application started");
  logInputParameters();
  if (auto status = validateInputs(options_); !status) {
    return fail("input validation error: " + status.error().text(),
                "Input validation failed: " + status.error().text());
  }
  log_.info("Input validation passed");

  auto bpxml = parseXML(options_.bpxml);
  if (!bpxml)
    return fail("failed to parse bpxml: " + bpxml.error().text(),
                "Failed to parse bpxml: " + bpxml.error().text());
  log_.info("Parsed bpxml: " + parsedCounts(*bpxml));

  auto metaxml = parseXML(options_.metaxml);
  if (!metaxml) {
    return fail("failed to parse metaxml: " + metaxml.error().text(),
                "Failed to parse metaxml: " + metaxml.error().text());
  }
  log_.info("Parsed metaxml: " + parsedCounts(*metaxml));

  // The same file is read a second time: parseXML gives the value store for placeholders, this
  // pass gives the products for merging and backfilling.
  auto products = parseMetaXMLProducts(options_.metaxml);
  if (!products) {
    return fail("failed to parse metaxml products: " + products.error().text(),
                "Failed to parse metaxml products: " + products.error().text());
  }
  log_.info("Parsed metaxml products: " + std::to_string(products->byFileName.size()) + " entries");

  auto mdxml = parseXML(options_.mdxml);
  if (!mdxml)
    return fail("failed to parse mdxml: " + mdxml.error().text(),
                "Failed to parse mdxml: " + mdxml.error().text());
  log_.info("Parsed mdxml: " + parsedCounts(*mdxml));

  auto masterDependency = readMasterDependency(options_.mdxml);
  if (!masterDependency) {
    return fail("failed to load masterdependency.xml: " + masterDependency.error().text(),
                "Failed to load masterdependency.xml: " + masterDependency.error().text());
  }
  // Refers into masterDependency, which must stay alive until the install dependencies are applied
  // further down.
  const MasterDependencyIndex& index = masterDependency->index;
  log_.info("Loaded masterdependency.xml: " + std::to_string(masterDependency->text.size()) +
            " bytes, " + std::to_string(index.Components.size()) + " components, " +
            std::to_string(index.WildcardByType.size()) + " wildcards, " +
            std::to_string(index.ComponentByNameType.size()) + " keyed entries");

  // Stays empty when the option is blank, and applyTopLevelPrerequisites is still called with the
  // empty vector.
  std::vector<JsonValue> prerequisites;
  if (!isBlank(options_.prereqmetaxml)) {
    auto parsed = parsePrerequisiteMetaXML(options_.prereqmetaxml, &log_);
    if (!parsed) {
      return fail("failed to parse prereqmetaxml: " + parsed.error().text(),
                  "Failed to parse prereqmetaxml: " + parsed.error().text());
    }
    prerequisites = std::move(parsed).value();
    log_.info("Parsed prereqmetaxml entries: " + std::to_string(prerequisites.size()));
  } else {
    const std::string text =
        "prereqmetaxml not provided; top-level Prerequisites will remain as-is unless metadata.json supplies them";
    warn(text);
    log_.info(text);
  }

  JsonValue document;
  std::string metadataPath = trim(options_.metadatajson);
  // Doubles as the flag for a document that was not loaded: any text here leads to the generated
  // base structure below.
  std::string warning;
  if (metadataPath.empty()) {
    warning = "metadatajson not provided; proceeding without metadata";
  } else if (auto read = readMetadata(metadataPath); !read) {
    warning = "metadatajson could not be parsed (" + read.error().text() +
              "); proceeding without metadata";
  } else {
    document = std::move(read).value();
  }
  if (!warning.empty()) {
    warn(warning);
    log_.info(warning);
    document = buildBaseMetadataStructure(*bpxml, options_.gen);
    log_.info("Using auto-generated base metadata structure from bpxml");
  } else {
    log_.info("Loaded metadata.json successfully");
  }

  // Runs for loaded and generated documents alike, and before placeholders are resolved, so
  // placeholder text still present afterwards can be replaced.
  document = synchronizeBundleMetadataWithBPXML(std::move(document), *bpxml, options_.gen);
  log_.info("Synchronized bundle metadata from bpxml: " + lastPathElement(options_.bpxml));

  // Placeholders have to be resolved before the filters: a Name of "{{bpxml:x}}" would otherwise
  // be compared with the allowed packages as literal text.
  transformMetadata(document, *bpxml, *metaxml);
  // A root of another kind is put under a key, so an array [1] becomes {"metadata": [1]} and the
  // output is an object either way.
  if (!document.isObject()) {
    JsonValue wrapper = JsonValue::object();
    wrapper.set("metadata", std::move(document));
    document = std::move(wrapper);
  }

  // The order matters. Filtering first means the merge sees just the kept entries, and backfilling
  // last lets kept and added components alike receive file lists. With a and b listed, Contents
  // holding a and c, no Components, and b known to meta.xml, c is dropped and b added:
  // requested=2, existing_before=1, added=1, missing=0.
  AllowedPackageSet allowed = makeAllowedPackageSet(bpxml->Packages);
  filterContentsByPackages(document, allowed);
  filterComponentsByPackages(document, allowed);
  MetaXMLMergeSummary summary = addMissingEntriesFromMetaXML(document, allowed, *products);
  long long backfilled = backfillComponentFileListsFromMetaXML(document, *products);
  log_.info("MetaXML merge summary: requested=" + std::to_string(summary.RequestedPackageCount) +
            " existing_before=" + std::to_string(summary.ExistingBeforeMerge) +
            " added=" + std::to_string(summary.AddedCount) +
            " missing=" + std::to_string(summary.MissingInMetaXML.size()));
  if (!summary.AddedPackageNames.empty()) {
    log_.info("MetaXML merge added package names: " + joined(summary.AddedPackageNames));
  }
  if (!summary.MissingInMetaXML.empty()) {
    log_.info("MetaXML merge missing package names: " + joined(summary.MissingInMetaXML));
  }
  log_.info("MetaXML file_list backfill count: " + std::to_string(backfilled));

  applyInstallDependencyFromMasterDependency(document, index);
  normalizeEmptyRevisionHistory(document);
  normalizeEmptyInstallCaps(document);
  // Comes after the merge so that components added from meta.xml are already in the document when
  // digests are filled in.
  populateComponentSHA256Sums(document, options_.packages);
  if (applyTopLevelPrerequisites(document, prerequisites)) {
    log_.info("Applied top-level Prerequisites from prereqmetaxml entries: " +
              std::to_string(prerequisites.size()));
  }

  // Counted after the digests are filled in, since the report derives the missing files from the
  // difference: 10 checked and 8 populated gives 2.
  long long checked = countComponentPackageFiles(document);
  long long populated = countComponentSHA256Sums(document);
  std::vector<std::string> missing = collectComponentSHA256FileStatus(document);

  auto outputPath = resolveWritableOutputPath(options_.out, log_, err_);
  if (!outputPath) {
    return fail("failed to resolve output file path: " + outputPath.error().text(),
                "Failed to resolve output file path: " + outputPath.error().text());
  }
  if (auto status = writeJSON(*outputPath, document); !status) {
    return fail("failed to write output file: " + status.error().text(),
                "Failed to write output file: " + status.error().text());
  }

  // Reached once writeJSON has reported success, so a failed write never gets this message.
  out_ << "Generated " << *outputPath << " successfully.\n";
  out_ << "SHA256Sum populated for " << populated << " component file(s).\n";
  out_ << "Component package files checked: " << checked
       << "; missing or unreadable: " << checked - populated << ".\n";
  // Files without a digest are listed but do not alter the exit status, which stays 0.
  if (!missing.empty()) {
    out_ << "Missing/unreadable component files:\n";
    for (const auto& description : missing) out_ << "  - " << description << '\n';
  }
  out_.flush();
  log_.info("Successfully generated output file: " + *outputPath);
  log_.info("SHA256Sum populated for " + std::to_string(populated) + " component file(s)");
  log_.info("Component package files checked: " + std::to_string(checked) +
            "; missing or unreadable: " + std::to_string(checked - populated));
  logOutputComponentSummary(log_, document);
  logGUIDRuleComponents(log_, document);
  log_.info("Application completed successfully");
  return 0;
}

}  // namespace

// Read and parse failures both come back as the error; execute turns either into a warning.
common::Result<JsonValue> readMetadata(const std::string& path) {
  auto text = readFileText(path);
  if (!text) return text.error();
  return parseJson(*text);
}

int runGenerator(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    ParsedCommandLine parsed = parseCommandLine(args);
    // Requested usage also goes to err, leaving out untouched.
    if (parsed.outcome == ParseOutcome::kUsage) {
      printUsage(err);
      return 0;
    }
    if (parsed.outcome == ParseOutcome::kBadCommandLine) {
      err << parsed.error << '\n';
      printUsage(err);
      return 2;
    }
    // Checked before Run exists, so a rejected generation value is reported on err without a log
    // line.
    if (auto status = validateTRESKGeneration(parsed.options.gen); !status) {
      err << "input validation error: " << status.error().text() << '\n';
      return 1;
    }
    Run run(parsed.options, out, err);
    return run.execute();
  } catch (const std::exception& fault) {
    err << "unexpected runtime error: " << fault.what() << '\n';
    return 1;
  } catch (...) {
    // Reached for a thrown value that does not derive from std::exception.
    err << "unexpected runtime error: unknown fault\n";
    return 1;
  }
}

}  // namespace quillmore
