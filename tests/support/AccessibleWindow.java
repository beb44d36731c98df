// A small window whose accessibility tree the desktop tests read over AT-SPI (through the Java
// ATK bridge): a frame "Signals Test" with a text field holding a typed value, a button "Save" that
// fills the middle, and a password field named "Password" that has the keyboard focus.
import java.awt.BorderLayout;
import javax.swing.JButton;
import javax.swing.JFrame;
import javax.swing.JPasswordField;
import javax.swing.JTextField;
import javax.swing.SwingUtilities;

public class AccessibleWindow {
  public static void main(String[] args) throws Exception {
    SwingUtilities.invokeAndWait(() -> {
      JFrame frame = new JFrame("Signals Test");
      frame.setLayout(new BorderLayout());
      frame.add(new JTextField("typed secret", 12), BorderLayout.NORTH);
      frame.add(new JButton("Save"), BorderLayout.CENTER);
      JPasswordField password = new JPasswordField("hunter2", 8);
      password.getAccessibleContext().setAccessibleName("Password");
      frame.add(password, BorderLayout.SOUTH);
      frame.setSize(480, 300);
      frame.setLocation(100, 100);
      frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
      frame.setVisible(true);
      password.requestFocusInWindow();
    });
  }
}
