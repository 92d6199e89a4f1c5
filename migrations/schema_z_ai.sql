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

-- The AI module is module 18, the number the permission map gives the /ai
-- paths and the AI sub-modules already use. Ids are fixed and apart from the
-- ones the first-start seed gives its own rows (it runs after the
-- migrations and keeps what it finds).
INSERT INTO `module` (id, name, description, directory, status)
  SELECT 18, 'ai', 'AI Business Analyst', NULL, 1
  WHERE NOT EXISTS (SELECT 1 FROM `module` WHERE name = 'ai' OR id = 18);
INSERT INTO sub_module (id, mid, name, directory, status)
  SELECT 9184, (SELECT MAX(id) FROM `module` WHERE name = 'ai'), 'ai_settings', 'ai_settings', 1
  WHERE EXISTS (SELECT 1 FROM `module` WHERE name = 'ai')
    AND NOT EXISTS (SELECT 1 FROM sub_module WHERE directory = 'ai_settings' OR id = 9184);
INSERT INTO sub_module (id, mid, name, directory, status)
  SELECT 9185, (SELECT MAX(id) FROM `module` WHERE name = 'ai'), 'ai_business_analyst_report', 'ai_business_analyst_report', 1
  WHERE EXISTS (SELECT 1 FROM `module` WHERE name = 'ai')
    AND NOT EXISTS (SELECT 1 FROM sub_module WHERE directory = 'ai_business_analyst_report' OR id = 9185);
