-- The report-type names the analyst page offers, and the AI entries of the
-- permission modules. Every statement adds only what is missing.
CREATE TABLE IF NOT EXISTS `ai_report_types` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(255) NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO ai_report_types (name) SELECT 'sales' WHERE NOT EXISTS (SELECT 1 FROM ai_report_types WHERE name = 'sales');
INSERT INTO ai_report_types (name) SELECT 'purchase' WHERE NOT EXISTS (SELECT 1 FROM ai_report_types WHERE name = 'purchase');
INSERT INTO ai_report_types (name) SELECT 'stock' WHERE NOT EXISTS (SELECT 1 FROM ai_report_types WHERE name = 'stock');
INSERT INTO ai_report_types (name) SELECT 'sales_return' WHERE NOT EXISTS (SELECT 1 FROM ai_report_types WHERE name = 'sales_return');
INSERT INTO ai_report_types (name) SELECT 'supplier_return' WHERE NOT EXISTS (SELECT 1 FROM ai_report_types WHERE name = 'supplier_return');
INSERT INTO ai_report_types (name) SELECT 'chart' WHERE NOT EXISTS (SELECT 1 FROM ai_report_types WHERE name = 'chart');
INSERT INTO ai_report_types (name) SELECT 'table_summary' WHERE NOT EXISTS (SELECT 1 FROM ai_report_types WHERE name = 'table_summary');

INSERT INTO `module` (name, description, directory, status)
  SELECT 'ai', 'AI Business Analyst', NULL, 1 WHERE NOT EXISTS (SELECT 1 FROM `module` WHERE name = 'ai');
INSERT INTO sub_module (mid, name, directory, status)
  SELECT (SELECT MAX(id) FROM `module` WHERE name = 'ai'), 'ai_settings', 'ai_settings', 1
  WHERE NOT EXISTS (SELECT 1 FROM sub_module WHERE directory = 'ai_settings');
INSERT INTO sub_module (mid, name, directory, status)
  SELECT (SELECT MAX(id) FROM `module` WHERE name = 'ai'), 'ai_business_analyst_report', 'ai_business_analyst_report', 1
  WHERE NOT EXISTS (SELECT 1 FROM sub_module WHERE directory = 'ai_business_analyst_report');
