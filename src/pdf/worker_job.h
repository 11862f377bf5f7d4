#pragma once

// A PDF job done in this process, page by page: the source read within its
// limits, each page rendered and analysed (with the OCR engine where the
// policy asks for it), then either its text collected (the reading
// operation) or its emphasis painted into a copy of the source (the
// preserving operation). The worker process runs this; the desktop never
// does.

#include "core/pdf_job_protocol.h"
#include "pdf/analysis.h"

namespace vorlin::pdf {

// Runs the job and returns its result; progress goes to the job's progress
// file. Throws ConversionError with the user's sentence, or the failure of
// a library (which the worker reports with its generic sentence).
// `recognizer` stands in for the OCR engine (tests); empty: the engine.
PdfJobResult run_job(const PdfJobFile& job, const Recognizer& recognizer = {});

} // namespace vorlin::pdf
