/*
 * Turns a Failure into one line of text. The line grows from left to right: the phrase for the
 * step, the upload frame, the refused size, then the system's message with its code. The phrase is
 * there for every step, while the later parts appear only when the failure carries them.
 */
#include <cooler/Cooler.h>

#include <system_error>

namespace Cooler {
namespace {

const char* StepText(FailedStep step) {
    switch (step) {
    case FailedStep::None:
        return "nothing failed";
    case FailedStep::NoCooler:
        return "no cooler is present";
    case FailedStep::OpenRefused:
        return "a cooler is present but could not be opened";
    case FailedStep::ReportLength:
        return "the cooler's report length is not the protocol's";
    case FailedStep::InputReportLength:
        return "the cooler's input report length is not the protocol's";
    case FailedStep::Write:
        return "writing a report failed";
    case FailedStep::Reply:
        return "no reply arrived";
    case FailedStep::OpenPackage:
        return "opening the package failed";
    case FailedStep::ReadPackage:
        return "reading the package failed";
    case FailedStep::PackageTooLarge:
        return "the package is too large for the upload";
    case FailedStep::NameTooLong:
        return "the package's name does not fit the start frame";
    case FailedStep::Cancelled:
        return "the upload was stopped on request";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new step lacks its text.
    return "unknown failure";
}

// A refused cooler is named by its node where the transport told it.
std::string StepPhrase(const Failure& failure) {
    if (failure.step == FailedStep::OpenRefused && !failure.node.empty()) {
        return "a cooler is present but " + failure.node + " could not be opened";
    }
    return StepText(failure.step);
}

} // namespace

std::string Describe(const Failure& failure) {
    std::string text = StepPhrase(failure);
    // Frame 0 is the start frame, so only the default -1 means no frame. The index counts from
    // zero: a 1-byte package has three frames, and a failed end frame reads "2 of 3".
    if (failure.frame >= 0) {
        text += " at upload frame " + std::to_string(failure.frame) + " of " +
                std::to_string(failure.frames);
    }
    // Only these steps keep a byte count in `value`; OpenRefused keeps a product ID there.
    if (failure.step == FailedStep::ReportLength || failure.step == FailedStep::InputReportLength ||
        failure.step == FailedStep::PackageTooLarge || failure.step == FailedStep::NameTooLong) {
        text += " (" + std::to_string(failure.value) + " bytes)";
    }
    if (failure.error != 0) {
        text += ": " + std::system_category().message(failure.error) + " (" +
                std::to_string(failure.error) + ")";
    }
    return text;
}

} // namespace Cooler
