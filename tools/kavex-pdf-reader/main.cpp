// The PDF reader process: the text or the annotations of the PDF on standard input, for
// extract_pdf_text and extract_pdf_annotations, which start it with its limits set. Not for
// people; see src/documents/pdf_reader.hpp for what it answers.

#include "documents/pdf_reader.hpp"

int main(int argc, char** argv) { return kavex::documents::pdf_reader_main(argc, argv); }
