// A table document (client/export/table_document.h) as a PDF, for the page's exports.
import { jsPDF } from "jspdf";
import { autoTable } from "jspdf-autotable";

// `document` is {title, subtitles, columns, rows, numeric}; answers the PDF's bytes.
export function tablePdf(document) {
  const pdf = new jsPDF({ orientation: document.columns.length > 5 ? "landscape" : "portrait" });
  let y = 16;
  pdf.setFontSize(16);
  pdf.text(document.title, 14, y);
  pdf.setFontSize(10);
  for (const line of document.subtitles) {
    y += 6;
    pdf.text(line, 14, y);
  }
  const columnStyles = {};
  for (const index of document.numeric) columnStyles[index] = { halign: "right" };
  autoTable(pdf, {
    head: [document.columns],
    body: document.rows,
    startY: y + 6,
    styles: { fontSize: 8 },
    columnStyles,
  });
  return new Uint8Array(pdf.output("arraybuffer"));
}
