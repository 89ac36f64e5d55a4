// A C# program on the C library through P/Invoke, as list_and_read.c is on
// it in C: lists the archive's entries (id and size, one a line) and writes
// the bytes of the entry named on the command line to standard output; a
// refused archive or entry is the library's one line on standard error and
// status 1.
//
//     mono ListAndRead.exe ARCHIVE [ID]
using System;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;

static class BrackwaterDat {
  const string Library = "brackwater_dat_c";

  [StructLayout(LayoutKind.Sequential)]
  public struct Entry {
    public uint Id, BitFlags, Offset, Size, Timestamp, Version;
  }

  [DllImport(Library, EntryPoint = "bw_open")]
  public static extern IntPtr Open([MarshalAs(UnmanagedType.LPUTF8Str)] string path, out IntPtr error);
  [DllImport(Library, EntryPoint = "bw_close")]
  public static extern void Close(IntPtr archive);
  [DllImport(Library, EntryPoint = "bw_entry_count")]
  public static extern UIntPtr EntryCount(IntPtr archive);
  [DllImport(Library, EntryPoint = "bw_entry_at")]
  public static extern int EntryAt(IntPtr archive, UIntPtr index, out Entry entry);
  [DllImport(Library, EntryPoint = "bw_read")]
  public static extern long Read(IntPtr archive, uint id, byte[] buffer, UIntPtr capacity,
                                 out IntPtr error);
  [DllImport(Library, EntryPoint = "bw_error_kind")]
  static extern IntPtr ErrorKind(IntPtr error);
  [DllImport(Library, EntryPoint = "bw_error_message")]
  static extern IntPtr ErrorMessage(IntPtr error);
  [DllImport(Library, EntryPoint = "bw_error_free")]
  static extern void ErrorFree(IntPtr error);

  // The error's kind and line, as list_and_read.c prints them; the error is freed.
  public static string Describe(IntPtr error) {
    string text = PtrToUtf8(ErrorKind(error)) + ": " + PtrToUtf8(ErrorMessage(error));
    ErrorFree(error);
    return text;
  }

  static string PtrToUtf8(IntPtr text) {
    int length = 0;
    while (Marshal.ReadByte(text, length) != 0) ++length;
    byte[] bytes = new byte[length];
    Marshal.Copy(text, bytes, 0, length);
    return System.Text.Encoding.UTF8.GetString(bytes);
  }
}

static class ListAndRead {
  static int Failed(IntPtr error) {
    Console.Error.WriteLine(BrackwaterDat.Describe(error));
    return 1;
  }

  static int Main(string[] args) {
    if (args.Length < 1) return 2;
    IntPtr error;
    IntPtr archive = BrackwaterDat.Open(args[0], out error);
    if (archive == IntPtr.Zero) return Failed(error);
    try {
      if (args.Length == 1) {
        ulong count = BrackwaterDat.EntryCount(archive).ToUInt64();
        for (ulong i = 0; i < count; ++i) {
          BrackwaterDat.Entry entry;
          if (BrackwaterDat.EntryAt(archive, new UIntPtr(i), out entry) != 0) return 3;
          Console.Out.Write(entry.Id.ToString("X8") + " " + entry.Size + "\n");
        }
        return 0;
      }
      uint id = uint.Parse(args[1], NumberStyles.HexNumber);
      long size = BrackwaterDat.Read(archive, id, null, UIntPtr.Zero, out error);
      if (size < 0) return Failed(error);
      byte[] bytes = new byte[size];
      if (BrackwaterDat.Read(archive, id, bytes, new UIntPtr((ulong)size), out error) != size) {
        return Failed(error);
      }
      using (Stream output = Console.OpenStandardOutput()) output.Write(bytes, 0, bytes.Length);
      return 0;
    } finally {
      BrackwaterDat.Close(archive);
    }
  }
}
