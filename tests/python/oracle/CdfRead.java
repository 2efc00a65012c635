// What an independent CDF reader (Debian's libjcdf-java) finds in a file, one
// line per fact, tab-separated:
//   V  name  type  record-variant(T/F)  dims(comma-separated)  records
//   A  variable (or "<global>")  attribute  type  value  (one line per global entry; several values separated as in D)
//   D  name  record  values  (one record's values, separated by the unit separator 0x1f)
// Floats are given as the hex of their bits, TT2000 as jcdf's UTC text,
// texts with \t, \n, \\ and NUL escaped. Run: java -cp jcdf.jar CdfRead.java FILE
import java.io.File;
import java.lang.reflect.Array;
import uk.ac.bristol.star.cdf.*;

public class CdfRead {
    static final EpochFormatter epochs = new EpochFormatter();

    static String text(String s) {
        return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\0", "\\0");
    }

    static String scalar(DataType t, Object v) {
        if (v instanceof Float) return Integer.toHexString(Float.floatToRawIntBits((Float) v));
        if (v instanceof Double) return Long.toHexString(Double.doubleToRawLongBits((Double) v));
        if (t.getName().equals("TIME_TT2000")) return epochs.formatTimeTt2000(((Number) v).longValue());
        if (v instanceof String) return text((String) v);
        return String.valueOf(v);
    }

    static String values(DataType t, Object v) {
        if (v == null) return "";
        if (!v.getClass().isArray()) return scalar(t, v);
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < Array.getLength(v); i++) {
            if (i > 0) b.append('\u001f');
            b.append(scalar(t, Array.get(v, i)));
        }
        return b.toString();
    }

    public static void main(String[] args) throws Exception {
        CdfContent cdf = new CdfContent(new CdfReader(new File(args[0])));
        StringBuilder out = new StringBuilder();
        for (GlobalAttribute a : cdf.getGlobalAttributes())
            for (AttributeEntry e : a.getEntries())
                if (e != null)
                    out.append("A\t<global>\t").append(a.getName()).append('\t').append(e.getDataType().getName())
                       .append('\t').append(values(e.getDataType(), e.getShapedValue())).append('\n');
        Variable[] vars = cdf.getVariables();
        for (Variable v : vars) {
            int[] dims = v.getShaper().getDimSizes();
            StringBuilder d = new StringBuilder();
            for (int i = 0; i < dims.length; i++) d.append(i > 0 ? "," : "").append(dims[i]);
            out.append("V\t").append(v.getName()).append('\t').append(v.getDataType().getName()).append('\t')
               .append(v.getRecordVariance() ? "T" : "F").append('\t').append(d).append('\t')
               .append(v.getRecordCount()).append('\n');
            for (VariableAttribute a : cdf.getVariableAttributes()) {
                AttributeEntry e = a.getEntry(v);
                if (e != null)
                    out.append("A\t").append(v.getName()).append('\t').append(a.getName()).append('\t')
                       .append(e.getDataType().getName()).append('\t')
                       .append(values(e.getDataType(), e.getShapedValue())).append('\n');
            }
            Object work = v.createRawValueArray();
            for (int r = 0; r < v.getRecordCount(); r++)
                out.append("D\t").append(v.getName()).append('\t').append(r).append('\t')
                   .append(values(v.getDataType(), v.readShapedRecord(r, true, work))).append('\n');
        }
        System.out.print(out);
    }
}
