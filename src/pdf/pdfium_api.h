#pragma once

// The PDFium C functions this program calls, declared as PDFium's public
// headers (fpdfview.h, fpdf_text.h, fpdf_edit.h) document them. The library
// ships without headers, so this is the one place that states the contract.

#include <cstddef>

extern "C" {

using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;
using FPDF_BYTESTRING = const char*;

using FPDF_DOCUMENT = struct fpdf_document_t__*;
using FPDF_PAGE = struct fpdf_page_t__*;
using FPDF_TEXTPAGE = struct fpdf_textpage_t__*;
using FPDF_BITMAP = struct fpdf_bitmap_t__*;
using FPDF_PAGEOBJECT = struct fpdf_pageobject_t__*;

// FPDF_LIBRARY_CONFIG, version 2: the fields up to the V8 embedder slot.
struct FPDF_LIBRARY_CONFIG {
    int version;
    const char** m_pUserFontPaths;
    void* m_pIsolate;
    unsigned int m_v8EmbedderSlot;
};

void FPDF_InitLibraryWithConfig(const FPDF_LIBRARY_CONFIG* config);
unsigned long FPDF_GetLastError();

FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, std::size_t size, FPDF_BYTESTRING password);
FPDF_DOCUMENT FPDF_LoadDocument(FPDF_BYTESTRING file_path, FPDF_BYTESTRING password);
void FPDF_CloseDocument(FPDF_DOCUMENT document);
int FPDF_GetPageCount(FPDF_DOCUMENT document);

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
void FPDF_ClosePage(FPDF_PAGE page);
float FPDF_GetPageWidthF(FPDF_PAGE page);
float FPDF_GetPageHeightF(FPDF_PAGE page);

// Bitmap formats and rendering flags.
inline constexpr int FPDFBitmap_BGR = 2;
inline constexpr int FPDF_ANNOT = 0x01;
inline constexpr int FPDF_REVERSE_BYTE_ORDER = 0x10;

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                           int rotate, int flags);

FPDF_BOOL FPDF_PageToDevice(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate,
                            double page_x, double page_y, int* device_x, int* device_y);
FPDF_BOOL FPDF_DeviceToPage(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate,
                            int device_x, int device_y, double* page_x, double* page_y);

FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page);
void FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
int FPDFText_CountChars(FPDF_TEXTPAGE text_page);
unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index);
FPDF_BOOL FPDFText_GetCharBox(FPDF_TEXTPAGE text_page, int index, double* left, double* right, double* bottom,
                              double* top);
FPDF_BOOL FPDFText_GetFillColor(FPDF_TEXTPAGE text_page, int index, unsigned int* R, unsigned int* G,
                                unsigned int* B, unsigned int* A);
int FPDFText_GetFontWeight(FPDF_TEXTPAGE text_page, int index);
FPDF_PAGEOBJECT FPDFText_GetTextObject(FPDF_TEXTPAGE text_page, int index);

// FPDF_TEXT_RENDERMODE: -1 unknown, 0 fill ... 3 invisible ... 7 clip.
int FPDFTextObj_GetTextRenderMode(FPDF_PAGEOBJECT text);

inline constexpr int FPDF_PAGEOBJ_IMAGE = 3;
inline constexpr int FPDF_PAGEOBJ_FORM = 5;

int FPDFPage_CountObjects(FPDF_PAGE page);
FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE page, int index);
int FPDFPageObj_GetType(FPDF_PAGEOBJECT page_object);
FPDF_BOOL FPDFPageObj_GetBounds(FPDF_PAGEOBJECT page_object, float* left, float* bottom, float* right, float* top);
// x' = a x + c y + e, y' = b x + d y + f
typedef struct FS_MATRIX_ {
    float a, b, c, d, e, f;
} FS_MATRIX;
FPDF_BOOL FPDFPageObj_GetMatrix(FPDF_PAGEOBJECT page_object, FS_MATRIX* matrix);
int FPDFFormObj_CountObjects(FPDF_PAGEOBJECT form_object);
FPDF_PAGEOBJECT FPDFFormObj_GetObject(FPDF_PAGEOBJECT form_object, unsigned long index);

} // extern "C"
