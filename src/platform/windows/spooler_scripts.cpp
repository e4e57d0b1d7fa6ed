/*
 * Turns a printer name and a file of raw bytes into a self-contained PowerShell script, and looks
 * after the file those bytes wait in. Each script first compiles a C# class, RawPrinterHelper,
 * then checks the printer, reads the file and passes its bytes to SendBytesToPrinter. The file
 * must therefore exist until the script has finished, which SpoolFile ties to the lifetime of an
 * object. The send method reports its result as a line of text, while the script's own errors
 * start with "ERROR:", the marker that spooler_error_message looks for.
 */
#include "platform/windows/spooler_scripts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/text.hpp"
#include "common/uuid.hpp"

namespace qrn::platform::windows {

namespace {

// The winspool.drv declarations shared by both helper classes.
constexpr std::string_view kWinspoolDeclarations = R"PS(
    [StructLayout(LayoutKind.Sequential)]
    public class PRINTER_DEFAULTS
    {
        public IntPtr pDatatype;
        public IntPtr pDevMode;
        public int DesiredAccess;
    }

    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
    public class DOC_INFO_1
    {
        [MarshalAs(UnmanagedType.LPWStr)] public string pDocName;
        [MarshalAs(UnmanagedType.LPWStr)] public string pOutputFile;
        [MarshalAs(UnmanagedType.LPWStr)] public string pDatatype;
    }

    [DllImport("winspool.drv", EntryPoint = "OpenPrinterW", SetLastError = true, CharSet = CharSet.Unicode)]
    public static extern bool OpenPrinter(string pPrinterName, out IntPtr phPrinter, PRINTER_DEFAULTS pDefault);

    [DllImport("winspool.drv", SetLastError = true)]
    public static extern bool ClosePrinter(IntPtr hPrinter);

    [DllImport("winspool.drv", EntryPoint = "StartDocPrinterW", SetLastError = true, CharSet = CharSet.Unicode)]
    public static extern int StartDocPrinter(IntPtr hPrinter, int level, [In] DOC_INFO_1 pDocInfo);

    [DllImport("winspool.drv", SetLastError = true)]
    public static extern bool EndDocPrinter(IntPtr hPrinter);

    [DllImport("winspool.drv", SetLastError = true)]
    public static extern bool StartPagePrinter(IntPtr hPrinter);

    [DllImport("winspool.drv", SetLastError = true)]
    public static extern bool EndPagePrinter(IntPtr hPrinter);

    [DllImport("winspool.drv", SetLastError = true)]
    public static extern bool WritePrinter(IntPtr hPrinter, IntPtr pBytes, int dwCount, out int dwWritten);

    [DllImport("winspool.drv", SetLastError = true)]
    public static extern bool FlushPrinter(IntPtr hPrinter, IntPtr pBuf, int cbBuf, out int pcWritten, int cSleep);

    [DllImport("kernel32.dll")]
    public static extern int GetLastError();
)PS";

// Sends the bytes as one document with one page and returns a text: "SUCCESS: Written N bytes", or
// the step that failed. Whatever was started is ended in reverse order: page, document, printer.
// The first OpenPrinter asks for RAW as the default datatype. If that is refused, pDatatype is
// freed and set to zero, so that the finally block does not free it again, and the printer is
// opened without a default; a failure then carries the second attempt's code. DOC_INFO_1 names RAW
// in both cases.
constexpr std::string_view kReceiptHelper = R"PS(
    public static string SendBytesToPrinter(string szPrinterName, byte[] bytes)
    {
        IntPtr hPrinter = IntPtr.Zero;
        IntPtr pDatatype = Marshal.StringToHGlobalUni("RAW");
        bool docStarted = false;
        bool pageStarted = false;
        try
        {
            PRINTER_DEFAULTS defaults = new PRINTER_DEFAULTS();
            defaults.pDatatype = pDatatype;
            defaults.pDevMode = IntPtr.Zero;
            defaults.DesiredAccess = 0x00000008; // PRINTER_ACCESS_USE
            if (!OpenPrinter(szPrinterName, out hPrinter, defaults))
            {
                Marshal.FreeHGlobal(pDatatype);
                pDatatype = IntPtr.Zero;
                defaults.pDatatype = IntPtr.Zero;
                if (!OpenPrinter(szPrinterName, out hPrinter, defaults))
                {
                    return String.Format("OpenPrinter failed: Error code {0} (Printer: {1})", Marshal.GetLastWin32Error(), szPrinterName);
                }
            }

            DOC_INFO_1 docInfo = new DOC_INFO_1();
            docInfo.pDocName = "Quorvane Receipt";
            docInfo.pOutputFile = null;
            docInfo.pDatatype = "RAW";
            int jobId = StartDocPrinter(hPrinter, 1, docInfo);
            if (jobId == 0)
            {
                int code = Marshal.GetLastWin32Error();
                ClosePrinter(hPrinter);
                hPrinter = IntPtr.Zero;
                return String.Format("StartDocPrinter failed: Error code {0}", code);
            }
            docStarted = true;

            if (!StartPagePrinter(hPrinter))
            {
                int code = Marshal.GetLastWin32Error();
                EndDocPrinter(hPrinter);
                ClosePrinter(hPrinter);
                hPrinter = IntPtr.Zero;
                return String.Format("StartPagePrinter failed: Error code {0}", code);
            }
            pageStarted = true;

            IntPtr pUnmanagedBytes = Marshal.AllocCoTaskMem(bytes.Length);
            Marshal.Copy(bytes, 0, pUnmanagedBytes, bytes.Length);
            int written = 0;
            bool ok = WritePrinter(hPrinter, pUnmanagedBytes, bytes.Length, out written);
            int writeError = Marshal.GetLastWin32Error();
            Marshal.FreeCoTaskMem(pUnmanagedBytes);
            if (!ok)
            {
                EndPagePrinter(hPrinter);
                EndDocPrinter(hPrinter);
                ClosePrinter(hPrinter);
                hPrinter = IntPtr.Zero;
                return String.Format("WritePrinter failed: Error code {0}, Written: {1}", writeError, written);
            }
            if (written < bytes.Length)
            {
                EndPagePrinter(hPrinter);
                EndDocPrinter(hPrinter);
                ClosePrinter(hPrinter);
                hPrinter = IntPtr.Zero;
                return String.Format("Partial write: Expected {0}, Written: {1}", bytes.Length, written);
            }

            EndPagePrinter(hPrinter);
            EndDocPrinter(hPrinter);
            ClosePrinter(hPrinter);
            hPrinter = IntPtr.Zero;
            return String.Format("SUCCESS: Written {0} bytes", written);
        }
        catch (Exception ex)
        {
            try
            {
                if (hPrinter != IntPtr.Zero)
                {
                    if (pageStarted) EndPagePrinter(hPrinter);
                    if (docStarted) EndDocPrinter(hPrinter);
                    ClosePrinter(hPrinter);
                }
            }
            catch { }
            return String.Format("Exception: {0}", ex.Message);
        }
        finally
        {
            if (pDatatype != IntPtr.Zero) Marshal.FreeHGlobal(pDatatype);
        }
    }
)PS";

// Has the same signature as the receipt helper, but opens the printer once, without a default
// datatype. Error codes are read before the cleanup calls, because those are declared with
// SetLastError too and would replace the saved code. After WritePrinter everything is closed
// before the result is judged, so one cleanup serves all outcomes: 80 of 100 bytes gives "Partial
// write: Expected 100, Written: 80". hPrinter returns to zero after ClosePrinter, so the catch
// block cannot close it twice.
constexpr std::string_view kTestPageHelper = R"PS(
    public static string SendBytesToPrinter(string szPrinterName, byte[] bytes)
    {
        IntPtr hPrinter = IntPtr.Zero;
        bool docStarted = false;
        bool pageStarted = false;
        try
        {
            PRINTER_DEFAULTS defaults = new PRINTER_DEFAULTS();
            defaults.pDatatype = IntPtr.Zero;
            defaults.pDevMode = IntPtr.Zero;
            defaults.DesiredAccess = 0x00000008; // PRINTER_ACCESS_USE
            if (!OpenPrinter(szPrinterName, out hPrinter, defaults))
            {
                return String.Format("OpenPrinter failed: Error code {0}", Marshal.GetLastWin32Error());
            }

            DOC_INFO_1 docInfo = new DOC_INFO_1();
            docInfo.pDocName = "Quorvane Test Print";
            docInfo.pOutputFile = null;
            docInfo.pDatatype = "RAW";
            int jobId = StartDocPrinter(hPrinter, 1, docInfo);
            if (jobId == 0)
            {
                int code = Marshal.GetLastWin32Error();
                ClosePrinter(hPrinter);
                hPrinter = IntPtr.Zero;
                return String.Format("StartDocPrinter failed: Error code {0}", code);
            }
            docStarted = true;

            if (!StartPagePrinter(hPrinter))
            {
                int code = Marshal.GetLastWin32Error();
                EndDocPrinter(hPrinter);
                ClosePrinter(hPrinter);
                hPrinter = IntPtr.Zero;
                return String.Format("StartPagePrinter failed: Error code {0}", code);
            }
            pageStarted = true;

            IntPtr pUnmanagedBytes = Marshal.AllocCoTaskMem(bytes.Length);
            Marshal.Copy(bytes, 0, pUnmanagedBytes, bytes.Length);
            int written = 0;
            bool ok = WritePrinter(hPrinter, pUnmanagedBytes, bytes.Length, out written);
            int writeError = Marshal.GetLastWin32Error();
            Marshal.FreeCoTaskMem(pUnmanagedBytes);

            EndPagePrinter(hPrinter);
            EndDocPrinter(hPrinter);
            ClosePrinter(hPrinter);
            hPrinter = IntPtr.Zero;

            if (!ok)
            {
                return String.Format("WritePrinter failed: Error code {0}, Written: {1}", writeError, written);
            }
            if (written < bytes.Length)
            {
                return String.Format("Partial write: Expected {0}, Written: {1}", bytes.Length, written);
            }
            return "SUCCESS";
        }
        catch (Exception ex)
        {
            try
            {
                if (hPrinter != IntPtr.Zero)
                {
                    if (pageStarted) EndPagePrinter(hPrinter);
                    if (docStarted) EndDocPrinter(hPrinter);
                    ClosePrinter(hPrinter);
                }
            }
            catch { }
            return String.Format("Exception: {0}", ex.Message);
        }
    }
)PS";

// Wraps the declarations and one send method in a single class. The single-quoted here-string
// keeps PowerShell from expanding anything in the C# text. Its closing '@ must stand at the very
// start of a line, so the newline after the brace has to stay. A script gets one helper only,
// since both use the class name RawPrinterHelper and a PowerShell session cannot redefine a type
// it has loaded.
std::string helper_class(std::string_view send_method) {
    std::string out;
    out += "Add-Type -TypeDefinition @'\n";
    out += "using System;\nusing System.Runtime.InteropServices;\n\n";
    out += "public class RawPrinterHelper\n{";
    out += kWinspoolDeclarations;
    out += send_method;
    out += "}\n'@\n\n";
    return out;
}

}  // namespace

// Refuses a job by name, by existence and by port before the spooler is opened. Each refusal
// prints one "ERROR:" line and exits with 1. A failed send is different: its text is printed, but
// the script sets no exit code for it, so the outcome has to be read from the output.
std::string receipt_spooler_script(std::string_view printer_name,
                                   const std::filesystem::path& bytes_file) {
    std::string s = helper_class(kReceiptHelper);
    s += "try {\n";
    s += "    $printerName = " + ps_literal(printer_name) + "\n";
    // The patterns match anywhere in the lowercased name, so "Office PDF" and "Telefax 2" are both
    // refused. The port is placed in a string before ToLower, so a printer without a port name
    // gives an empty text instead of an error. The raw string needs its PS delimiter: the script
    // contains a parenthesis followed by a quote, which would end a plain one.
    s += R"PS(    $lowerName = $printerName.ToLower()
    if ($lowerName -like '*onenote*' -or $lowerName -like '*pdf*' -or $lowerName -like '*fax*' -or $lowerName -like '*xps*' -or $lowerName -like '*virtual*') {
        Write-Host "ERROR: Virtual printer detected: $printerName. Please select a physical printer."
        exit 1
    }
    $printer = Get-Printer -Name $printerName -ErrorAction SilentlyContinue
    if (-not $printer) {
        Write-Host "ERROR: Printer not found: $printerName"
        exit 1
    }
    $portName = "$($printer.PortName)".ToLower()
    if ($portName -eq 'nul:' -or $portName -like '*onenote*' -or $portName -like '*pdf*' -or $portName -like '*fax*') {
        Write-Host "ERROR: Virtual printer port detected: $($printer.PortName). Please select a physical printer."
        exit 1
    }
)PS";
    // Only the path enters the script text, not the data. The typed variable keeps the content a
    // byte array, the type SendBytesToPrinter takes.
    s += "    [byte[]]$bytes = [System.IO.File]::ReadAllBytes(" + ps_literal(bytes_file.string()) +
         ")\n";
    // Closes the try opened above, so an exception from the checks, the file read or the call ends
    // as an "ERROR:" line. The class definition stands before the try and is not covered by it.
    s += R"PS(    $result = [RawPrinterHelper]::SendBytesToPrinter($printerName, $bytes)
    Write-Host $result
} catch {
    Write-Host "ERROR: $_"
}
)PS";
    return s;
}

// Leaves out the name and port patterns, so a printer called "Office PDF" passes here although a
// receipt to it is refused. Success also reads differently: the bare word SUCCESS, without a byte
// count, which matters to code that compares the text.
std::string test_page_spooler_script(std::string_view printer_name,
                                     const std::filesystem::path& bytes_file) {
    std::string s = helper_class(kTestPageHelper);
    s += "try {\n";
    s += "    $printerName = " + ps_literal(printer_name) + "\n";
    s += R"PS(    $printer = Get-Printer -Name $printerName -ErrorAction SilentlyContinue
    if (-not $printer) {
        Write-Host "ERROR: Printer not found: $printerName"
        exit 1
    }
)PS";
    s += "    [byte[]]$bytes = [System.IO.File]::ReadAllBytes(" + ps_literal(bytes_file.string()) +
         ")\n";
    // The call is the same as in the receipt script; the helper placed in front decides which send
    // method runs.
    s += R"PS(    $result = [RawPrinterHelper]::SendBytesToPrinter($printerName, $bytes)
    Write-Host $result
} catch {
    Write-Host "ERROR: $_"
}
)PS";
    return s;
}

// Returns the object that owns the new file. The random name keeps jobs apart, and O_EXCL makes
// the open fail rather than reuse a file that already has that name. Empty input is accepted and
// gives an empty file.
Result<SpoolFile> SpoolFile::create(const Bytes& bytes) {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("no temporary folder: " + ec.message());
    auto path = dir / ("quorvane-print-" + new_uuid_v4() + ".bin");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("cannot write the print job file: " + std::system_category().message(errno));
    // Ownership starts only after the open has succeeded, so a failed open does not delete a file
    // that belongs to something else.
    SpoolFile file(path);  // removes the file on every path from here
    std::size_t done = 0;
    // One write may take fewer bytes than asked. With 10 bytes, a first call that takes 4 sets
    // done to 4, and the next asks for the remaining 6. A call interrupted by a signal is
    // repeated.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure too, otherwise the loop might not end. errno is saved
        // first because close may change it.
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            return fail("cannot write the print job file: " + std::system_category().message(err));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The path moves into the result. The local object is left with an empty path, so its
    // destructor does not remove the file.
    return file;
}

// An empty path marks an object that has been moved from. The error_code overload is used because
// a destructor must not throw; a file that cannot be removed is left without a report.
SpoolFile::~SpoolFile() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

// "ERROR: no paper ERROR: again" gives "no paper". The 6 is the length of the marker; without a
// second marker, next is npos and substr takes everything that is left. Texts from
// SendBytesToPrinter, such as "StartDocPrinter failed: Error code 5", carry no marker and come
// back whole.
std::string spooler_error_message(std::string_view output) {
    auto first = output.find("ERROR:");
    if (first == std::string_view::npos) return trim(output);
    auto rest = output.substr(first + 6);
    auto next = rest.find("ERROR:");
    return trim(rest.substr(0, next));
}

}  // namespace qrn::platform::windows
